// scrollback.cpp - the rows that left the top of the terminal area, and the
// view that looks back at them.
//
// The rows are kept in a ring of sblimit slots, taken from the system when
// the first row leaves. Each row is packed on its own, at its used length:
// its width, runs of cells of one look, and the cells' characters (CP437
// bytes for a row of the ANSI terminal, UTF-8 for one of the VT terminal),
// trailing blanks left out. A row of plain text then costs little more
// than its text, however wide the terminal is.
//
// While the view is back, what it shows is laid over the screen
// (pc_overlay in ANSI mode, 80 x 24; pc_vtoverlay in VT mode, the VT
// screen's size): the terminal goes on writing the live screen underneath,
// and the view holds still. It is anchored to the row count: a row that
// leaves the top meanwhile moves nothing in it, and paging on shows the
// rows next to the ones shown. The live rows are those of the moment the
// view went back, packed as the kept ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kolvant.h"

long sblimit = 10000;
const long sbmax = 99999;
int sbback;

namespace {

typedef std::unique_ptr<unsigned char[]> packed;

// A packed row: this head, nruns runs, then the text of its first n cells.
struct head {
    uint8_t vt;              // 1: VT cells, else video memory cells
    uint16_t width;          // the row's cells
    uint16_t n;              // cells in the text; the rest are blanks of the last run's look
    uint16_t nruns;
};
// Cells from `col` on have this look: the attribute byte (ANSI), or the
// colours and attributes without pc_vtwide (VT), until the next run.
struct run {
    uint16_t col;
    uint8_t fg, bg, attr;
};

std::unique_ptr<packed[]> ring;
long ringrows;          // the ring's size in rows, once taken
long long total;        // rows that ever left the top
long long top;          // while back: the row count of the view's first row
long long livetop;      // the row count when the view went back: the live screen's first row
packed live[pc_vtmaxrows];   // the live screen as it was then
int liverows;
int vrows;              // the view's rows: 24, or the VT screen's
uint16_t view[24 * 80];
pc_cell vview[pc_vtmaxrows * pc_vtmaxcols];
uint16_t savstat[11];   // status row columns 0-10, given back on return

const pc_cell vtblank = {' ', pc_vtdef, pc_vtdef, 0, 0};

// What the packer reads of a cell: its character and its look.
struct flat {
    uint32_t ch;
    run look;   // col unused
};

bool samelook(const run& a, const run& b) { return a.fg == b.fg && a.bg == b.bg && a.attr == b.attr; }

// Packs `width` cells; null when the system has no memory for it.
packed pack(const flat* cells, int width, bool vt) {
    int n = width;
    while (n > 0 && cells[n - 1].ch == ' ' && samelook(cells[n - 1].look, cells[width - 1].look)) n--;
    run runs[pc_vtmaxcols + 1];
    int nruns = 0;
    unsigned char text[pc_vtmaxcols * 4];
    int len = 0;
    for (int c = 0; c < n; c++) {
        if (!nruns || !samelook(runs[nruns - 1], cells[c].look)) runs[nruns++] = {(uint16_t)c, cells[c].look.fg, cells[c].look.bg, cells[c].look.attr};
        if (vt)
            len += vt_utf8(cells[c].ch, text + len);
        else
            text[len++] = (unsigned char)cells[c].ch;
    }
    if (width > 0 && (!nruns || !samelook(runs[nruns - 1], cells[width - 1].look))) {
        const run& l = cells[width - 1].look;
        runs[nruns++] = {(uint16_t)n, l.fg, l.bg, l.attr};
    }
    head h = {(uint8_t)vt, (uint16_t)width, (uint16_t)n, (uint16_t)nruns};
    size_t size = sizeof h + nruns * sizeof(run) + len;
    packed p(new (std::nothrow) unsigned char[size]);
    if (!p) return p;
    std::memcpy(p.get(), &h, sizeof h);
    std::memcpy(p.get() + sizeof h, runs, nruns * sizeof(run));
    std::memcpy(p.get() + sizeof h + nruns * sizeof(run), text, len);
    return p;
}

packed packpc(const uint16_t* row) {
    flat cells[80];
    for (int c = 0; c < 80; c++) cells[c] = {(uint32_t)(row[c] & 0xFF), {0, (uint8_t)(row[c] >> 8), 0, 0}};
    return pack(cells, 80, false);
}

// The screen shows a wide character only with its right half after it:
// the row keeps it so, and what the screen shows as a blank is one.
packed packvt(const pc_cell* row, int width) {
    flat cells[pc_vtmaxcols];
    for (int c = 0; c < width; c++) {
        uint32_t ch = row[c].ch;
        if (row[c].attr & pc_vtwide ? c + 1 >= width || row[c + 1].ch != 0
                                    : ch == 0 && (c == 0 || !(row[c - 1].attr & pc_vtwide)))
            ch = ' ';
        cells[c] = {ch, {0, row[c].fg, row[c].bg, (uint8_t)(row[c].attr & ~pc_vtwide)}};
    }
    return pack(cells, width, true);
}

// The packed row's cells one by one, to f(col, ch, look); cols from the
// row's width up to `cols` are blanks of the last look.
template <class F>
void unpack(const unsigned char* p, int cols, F f) {
    head h;
    std::memcpy(&h, p, sizeof h);
    const unsigned char* rp = p + sizeof h;
    const unsigned char* s = rp + h.nruns * sizeof(run);
    run look = {0, pc_vtdef, pc_vtdef, 0};   // every row of cells has a run at 0
    int next = 0;   // the next run
    for (int c = 0; c < cols; c++) {
        if (next < h.nruns) {
            run r;
            std::memcpy(&r, rp + next * sizeof(run), sizeof r);
            if (r.col == c) look = r, next++;
        }
        uint32_t ch = ' ';
        if (c < h.n) {
            ch = *s++;
            if (h.vt && ch >= 0xC0) {
                int more = ch >= 0xF0 ? 3 : ch >= 0xE0 ? 2 : 1;
                ch &= 0x3F >> more;
                while (more--) ch = ch << 6 | (*s++ & 0x3F);
            }
        }
        f(c, ch, look, (bool)h.vt);
    }
}

// A packed row as video memory cells, 80 of them.
void unpackpc(const unsigned char* p, uint16_t* out) {
    unpack(p, 80, [&](int c, uint32_t ch, const run& l, bool vt) {
        out[c] = vt ? vt_pccell({ch, l.fg, l.bg, l.attr, 0}) : (uint16_t)(l.fg << 8 | ch);
    });
}

// A packed row as VT cells, `cols` of them.
void unpackvt(const unsigned char* p, pc_cell* out, int cols) {
    unpack(p, cols, [&](int c, uint32_t ch, const run& l, bool vt) {
        out[c] = vt ? pc_cell{ch, l.fg, l.bg, l.attr, 0} : vt_cell((uint16_t)(l.fg << 8 | ch));
    });
    for (int c = 0; c + 1 < cols; c++)
        if (out[c].ch && !out[c + 1].ch) out[c].attr |= pc_vtwide;
}

long long oldest() { return total > ringrows ? total - ringrows : 0; }

const unsigned char* rowat(long long n) {
    if (n >= livetop) return n - livetop < liverows ? live[n - livetop].get() : nullptr;
    if (n < oldest()) return nullptr;
    return ring[n % ringrows].get();
}

void compose() {
    if (vtmode) {
        for (int r = 0; r < pc_vtmaxrows; r++) {
            pc_cell* o = vview + r * pc_vtmaxcols;
            const unsigned char* s = r < vrows ? rowat(top + r) : nullptr;
            if (s)
                unpackvt(s, o, pc_vtmaxcols);
            else
                for (int c = 0; c < pc_vtmaxcols; c++) o[c] = vtblank;
        }
    } else {
        for (int r = 0; r < 24; r++) {
            const unsigned char* s = rowat(top + r);
            if (s)
                unpackpc(s, view + r * 80);
            else
                for (int c = 0; c < 80; c++) view[r * 80 + c] = (uint16_t)(cnormal << 8 | ' ');
        }
    }
    char s[32];
    std::snprintf(s, sizeof s, " BACK%6lld", top - livetop);   // sblimit keeps it to 11 columns
    scrstr(0, 24, s);
}

// Moves the view by `n` rows (negative: back), within what is kept.
void move(long long n) {
    long long t = top + n;
    if (t < oldest()) t = oldest();
    if (t >= livetop) {
        sblive();
        return;
    }
    top = t;
    compose();
}

void keep(packed p) {
    if (sblimit <= 0) return;
    if (!ring) {
        ring.reset(new (std::nothrow) packed[sblimit]);
        if (!ring) {
            sblimit = 0;
            return;
        }
        ringrows = sblimit;
    }
    if (!p) return;   // no memory for the row: it is not kept
    ring[total % ringrows] = std::move(p);
    total++;
}

}  // namespace

int sbsetting(const char* v) {
    char* end;
    long n = std::strtol(v, &end, 10);
    if (!*v || *end || n < 0 || n > sbmax) return -1;
    sblimit = n;
    return 0;
}

void sbpush(const uint16_t* row) {
    if (sblimit > 0) keep(packpc(row));
}

void sbpushvt(const pc_cell* row, int cols) {
    if (sblimit > 0) keep(packvt(row, cols));
}

void sbclear() {
    sblive();
    ring.reset();
    ringrows = 0;
    total = 0;
}

long sbrows() { return (long)(total - oldest()); }

void sbup() {
    if (sbback || total == 0 || sblimit <= 0) return;
    livetop = top = total;
    if (vtmode) {
        int cols;
        vt_size(&cols, &vrows);
        for (int r = 0; r < vrows; r++) live[r] = packvt(pc_vtline[r], cols);
    } else {
        vrows = 24;
        for (int r = 0; r < vrows; r++) live[r] = packpc(pc_vram + r * 80);
    }
    liverows = vrows;
    for (int i = 0; i < 11; i++) savstat[i] = pc_vram[24 * 80 + i];
    sbback = 1;
    if (vtmode)
        pc_vtoverlay(vview);
    else
        pc_overlay(view);
    move(-vrows);
}

void sbdown() {
    if (sbback) move(vrows);
}

void sblive() {
    if (!sbback) return;
    sbback = 0;
    pc_overlay(nullptr);
    pc_vtoverlay(nullptr);
    for (int r = 0; r < liverows; r++) live[r].reset();
    liverows = 0;
    for (int i = 0; i < 11; i++) pc_vram[24 * 80 + i] = savstat[i];
}

int sbkey(int c) {
    switch (c) {
    case K_SPGUP: case K_ALTG: case K_PGUP: move(-vrows); return 0;
    case K_SPGDN: case K_PGDN: move(vrows); return 0;
    case K_UP: move(-1); return 0;
    case K_DOWN: move(1); return 0;
    case K_ESC: sblive(); return 0;
    default: sblive(); return c;
    }
}
