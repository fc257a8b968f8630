// videos.cpp - text screen primitives on video memory.
//
// The direct writers store cells and neither move the cursor nor call the
// video services; cursor, clearing and scrolling are the BIOS's.
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

uint16_t* vseg = pc_vram;     // the video segment: one array for every mode
uint16_t scrsave[2000];
pc_uni unisave[2000];
// A stack of bottom rows, nstat of them in use. A fourth save in a row is ignored, and so is a
// restore when nothing is saved.
uint16_t statsave[3][80];
int nstat;

// A cell written drops the character laid beside it.
inline void put(int x, int y, int cell) {
    vseg[y * 80 + x] = (uint16_t)cell;
    pc_vramuni[y * 80 + x].u = 0;
}
inline int get(int x, int y) { return vseg[y * 80 + x]; }

}  // namespace

void init_video() { vseg = pc_vram; }

int vmode() { return pc_vmode(); }

void cursor(int x, int y) { pc_setcursor(x, y); }

void wherexy(int* x, int* y) { pc_getcursor(x, y); }

void cls(int attr) {
    cursor(0, 0);
    // The attribute goes in the high byte and the character in the low one: attr 0x07 gives
    // 0x0720.
    uint16_t cell = (uint16_t)((attr & 0xFF) << 8 | ' ');
    for (int i = 0; i < 2000; i++) vseg[i] = cell;
}

void movscr(int mode) {
    if (mode == 1) {
        std::memcpy(scrsave, vseg, sizeof scrsave);
        std::memcpy(unisave, pc_vramuni, sizeof unisave);
    } else if (mode == 0) {
        std::memcpy(vseg, scrsave, sizeof scrsave);
        std::memcpy(pc_vramuni, unisave, sizeof unisave);
    }
}

void movstat(int mode) {
    if (mode == 1) {
        if (nstat < 3) std::memcpy(statsave[nstat++], vseg + 24 * 80, sizeof statsave[0]);
    } else if (mode == 0) {
        if (nstat > 0) std::memcpy(vseg + 24 * 80, statsave[--nstat], sizeof statsave[0]);
    }
}

void fieldstra(int x, int y, int len, int attr, const char* s) {
    if (y > 24) return;
    int n = 0;
    for (; *s && x <= 79 && n < len; s++, x++, n++) put(x, y, attr << 8 | (unsigned char)*s);
    // Blanks in the same attribute fill the rest of the field, so a shorter text leaves nothing of
    // an older one behind.
    for (; n < len && x <= 79; x++, n++) put(x, y, attr << 8 | ' ');
}

void fieldattr(int x, int y, int count, int attr) {
    if (y > 24) return;
    for (int n = 0; n < count && x <= 79; n++, x++) {
        // Copied before put, which zeroes the entry's u.
        pc_uni e = pc_vramuni[y * 80 + x];   // a laid character stays
        put(x, y, attr << 8 | (get(x, y) & 0xFF));
        // Stored after put, so that the entry carries the cell with its new attribute.
        if (e.u) pc_vramuni[y * 80 + x] = {e.u, vseg[y * 80 + x], e.mark};
    }
}

void scrstra(int x, int y, int attr, const char* s) {
    if (y > 24) return;
    for (; *s && x <= 79; s++, x++) put(x, y, attr << 8 | (unsigned char)*s);
}

void scrstr(int x, int y, const char* s) {
    if (y > 24) return;
    for (; *s && x <= 79; s++, x++) put(x, y, (get(x, y) & 0xFF00) | (unsigned char)*s);
}

void scrchar(int x, int y, int c) {
    if (y > 24 || x > 79) return;
    put(x, y, (get(x, y) & 0xFF00) | (c & 0xFF));
}

// Returns the columns the character takes, 1 or 2, even when it does not fit and nothing is drawn.
int scruni(int x, int y, uint32_t u, int mark) {
    int c = u < 0x80 ? (int)u : unicp437(u);
    // Only a character without a code page 437 code can be wide; a width of 0 or -1 counts as one
    // column.
    int w = c >= 0 ? 1 : pc_wcwidth(u) == 2 ? 2 : 1;
    if (y > 24 || x > 79 || x + w > 80) return w;
    int i = y * 80 + x;
    // The cell holds '?' for a control code or a character the code page lacks.
    put(x, y, (get(x, y) & 0xFF00) | (c >= 0x20 ? c : '?'));
    if (c < 0 || mark) pc_vramuni[i] = {u, vseg[i], (uint16_t)mark};
    if (w == 2) {
        put(x + 1, y, (get(x + 1, y) & 0xFF00) | ' ');
        // The second column is marked as the right half of the wide character.
        pc_vramuni[i + 1] = {pc_uniright, vseg[i + 1], 0};
    }
    return w;
}

void scrca(int x, int y, int attr, int c) {
    if (y > 24 || x > 79) return;
    put(x, y, (attr & 0xFF) << 8 | (c & 0xFF));
}

int scrnum(int x, int y, long v, int width) {
    if (y > 24) return x;
    char d[24];
    int n = 0;
    // Negated as unsigned, because the lowest long has no positive counterpart.
    unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
    do {
        d[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) d[n++] = '-';
    int w = 0;
    // The digits were stored last first, so they are taken from the end. For -42 and width 5 this
    // writes "-42", the next loop adds two blanks, and x + 5 is returned. A number longer than
    // width is not cut to it.
    for (; n > 0 && x <= 79; x++, w++) put(x, y, (get(x, y) & 0xFF00) | (unsigned char)d[--n]);
    for (; w < width && x <= 79; x++, w++) put(x, y, (get(x, y) & 0xFF00) | ' ');
    return x;
}

void scrollup(int x1, int y1, int x2, int y2, int attr) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > 79) x2 = 79;
    if (y2 > 24) y2 = 24;
    if (x1 > x2 || y1 > y2) return;
    int w = (x2 - x1 + 1) * 2;
    if (w == 160)   // whole rows: one move (a flood scrolls at every line)
        std::memmove(vseg + y1 * 80, vseg + (y1 + 1) * 80, (size_t)(y2 - y1) * 160);
    else
        for (int r = y1; r < y2; r++) std::memmove(vseg + r * 80 + x1, vseg + (r + 1) * 80 + x1, w);
    // The row left free at the bottom is blanked in attr; for a one-row area this is all that
    // happens.
    for (int c = x1; c <= x2; c++) put(c, y2, (attr & 0xFF) << 8 | ' ');
}

}  // namespace rq5
