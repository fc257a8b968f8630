// windows.cpp - framed pop-up windows that save and give back the screen
// under them.
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

// Corner and line characters: upper-left, upper-right, lower-left,
// lower-right, horizontal, vertical.
const unsigned char dblset[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
const unsigned char sglset[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
enum { UL, UR, LL, LR, HOR, VER };

inline uint16_t* cell(int x, int y) { return pc_vram + y * 80 + x; }
inline void put(int x, int y, int attr, int c) {
    *cell(x, y) = (uint16_t)(attr << 8 | c);
    pc_vramuni[y * 80 + x].u = 0;
}

// A rectangle that lies wholly on the screen, at least 2 x 2.
bool fits(int x, int y, int height, int width) {
    return x >= 0 && y >= 0 && width >= 2 && height >= 2 && x + width <= 80 && y + height <= 25;
}

}  // namespace

// A window that reaches over the edge of the screen is cut to it; one that
// is then smaller than 2 x 2 is not opened.
void makewnd(window* w, int ulc, int ulr, int height, int width, const char* title,
             int bcolor, int tcolor) {
    if (ulc < 0) width += ulc, ulc = 0;
    if (ulr < 0) height += ulr, ulr = 0;
    if (ulc + width > 80) width = 80 - ulc;
    if (ulr + height > 25) height = 25 - ulr;
    if (!fits(ulc, ulr, height, width)) return;
    w->ulc = ulc;
    w->ulr = ulr;
    w->height = height;
    w->width = width;
    w->title = title;
    bcolor &= 0xFF;
    w->bcolor = bcolor;
    w->tcolor = tcolor & 0xFF;
    for (int i = 0; i < height; i++) {
        std::memcpy(w->sav + i * width * 2, cell(ulc, ulr + i), width * 2);
        std::memcpy(w->usav + i * width, pc_vramuni + (ulr + i) * 80 + ulc, width * sizeof(pc_uni));
    }
    clrwnd(w);
    int top = ulr, bot = ulr + height - 1, right = ulc + width - 1;
    put(ulc, top, bcolor, dblset[UL]);
    int k = 1;
    if (title) {
        int n = (int)std::strlen(title);
        int pad = width - 2 < n ? 0 : (width - 2 - n) / 2;
        for (int i = 0; i < pad; i++, k++) put(ulc + k, top, bcolor, dblset[HOR]);
        for (const char* p = title; *p && k < width - 1; p++, k++)
            put(ulc + k, top, bcolor, (unsigned char)*p);
    }
    for (; k < width - 1; k++) put(ulc + k, top, bcolor, dblset[HOR]);
    put(right, top, bcolor, dblset[UR]);
    for (int r = top + 1; r < bot; r++) {
        put(ulc, r, bcolor, dblset[VER]);
        put(right, r, bcolor, dblset[VER]);
    }
    put(ulc, bot, bcolor, dblset[LL]);
    for (int c = ulc + 1; c < right; c++) put(c, bot, bcolor, dblset[HOR]);
    put(right, bot, bcolor, dblset[LR]);
    w->visible = 1;
}

void delwnd(window* w) {
    if (!w->visible) return;
    for (int i = 0; i < w->height; i++) {
        std::memcpy(cell(w->ulc, w->ulr + i), w->sav + i * w->width * 2, w->width * 2);
        std::memcpy(pc_vramuni + (w->ulr + i) * 80 + w->ulc, w->usav + i * w->width, w->width * sizeof(pc_uni));
    }
    w->visible = 0;
}

void clrwnd(window* w) {
    for (int i = 1; i < w->height - 1; i++)
        for (int j = 1; j < w->width - 1; j++) put(w->ulc + j, w->ulr + i, w->tcolor, ' ');
}

// Only an outline that lies wholly on the screen is drawn.
void frame(int x, int y, int height, int width, int attr, int dbl) {
    if (!fits(x, y, height, width)) return;
    const unsigned char* s = dbl ? dblset : sglset;
    attr &= 0xFF;
    int r = x + width - 1, b = y + height - 1;
    put(x, y, attr, s[UL]);
    put(r, y, attr, s[UR]);
    put(x, b, attr, s[LL]);
    put(r, b, attr, s[LR]);
    for (int c = x + 1; c < r; c++) {
        put(c, y, attr, s[HOR]);
        put(c, b, attr, s[HOR]);
    }
    for (int i = y + 1; i < b; i++) {
        put(x, i, attr, s[VER]);
        put(r, i, attr, s[VER]);
    }
}

}  // namespace rq5
