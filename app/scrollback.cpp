// scrollback.cpp - the rows that left the top of the terminal area, and the
// view that looks back at them.
//
// The rows are kept in a ring of sblimit slots, taken from the system when
// the first row leaves. Each row is packed on its own, at its used length:
// its width, runs of cells of one look, and the cells' characters (CP437
// bytes for a row of the ANSI terminal, UTF-8 for one of the VT terminal,
// each character after its combining marks), trailing blanks left out. A row of plain text then costs little more
// than its text, however wide the terminal is.
//
// While the view is back, what it shows is laid over the screen
// (pc_overlay in ANSI mode, 80 x 24; pc_vtoverlay in VT mode, as large
// as the host terminal has room for): the terminal goes on writing the live screen underneath,
// and the view holds still. It is anchored to the row count: a row that
// leaves the top meanwhile moves nothing in it, and paging on shows the
// rows next to the ones shown. The live rows are those of the moment the
// view went back, packed as the kept ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kolvant.h"

const long sbmax = 99999;

namespace {

typedef std::unique_ptr<unsigned char[]> packed;

// A packed row: this head, its runs (runbytes), then the text of its first
// n cells.
struct head {
    uint16_t cap;            // bytes of the row's memory
    uint16_t width;          // the row's cells
    uint16_t n;              // cells in the text; the rest are blanks of the last run's look
    uint16_t runbytes;
    uint8_t vt;              // 1: VT cells, else video memory cells
};
// Cells from `col` on have this look: the attribute byte in fg (ANSI), or
// the colours and attributes without pc_vtwide (VT), until the next run.
struct run {
    uint16_t col;
    uint8_t attr;
    uint32_t fg, bg;
    bool operator==(const run& o) const { return attr == o.attr && fg == o.fg && bg == o.bg; }
};

// A run as it is kept: col, then fg, bg, attr a byte each (255 the default
// colour) where the colours fit, else col | 8000h, attr and the colours in
// four bytes each. Most rows have one or two runs of the first kind.
const int runmax = 11;
uint8_t small(uint32_t c) { return c == pc_vtdef ? 255 : (uint8_t)c; }
bool fits(uint32_t c) { return c < 255 || c == pc_vtdef; }

int putrun(unsigned char* o, const run& r) {
    bool s = fits(r.fg) && fits(r.bg);
    uint16_t col = (uint16_t)(r.col | (s ? 0 : 0x8000));
    std::memcpy(o, &col, 2);
    if (s) {
        o[2] = small(r.fg), o[3] = small(r.bg), o[4] = r.attr;
        return 5;
    }
    o[2] = r.attr;
    std::memcpy(o + 3, &r.fg, 4);
    std::memcpy(o + 7, &r.bg, 4);
    return runmax;
}

int getrun(const unsigned char* p, run* r) {
    uint16_t col;
    std::memcpy(&col, p, 2);
    r->col = col & 0x7FFF;
    if (!(col & 0x8000)) {
        r->fg = p[2] == 255 ? pc_vtdef : p[2];
        r->bg = p[3] == 255 ? pc_vtdef : p[3];
        r->attr = p[4];
        return 5;
    }
    r->attr = p[2];
    std::memcpy(&r->fg, p + 3, 4);
    std::memcpy(&r->bg, p + 7, 4);
    return runmax;
}

std::unique_ptr<packed[]> ring;
long ringrows;          // the ring's size in rows, once taken
long long total;        // rows that ever left the top
long long top;          // while back: the row count of the view's first row
long long livetop;      // the row count when the view went back: the live screen's first row
packed live[pc_vtmaxrows];   // the live screen as it was then
int liverows;
uint16_t view[24 * 80];
constinit pc_cell vview[pc_vtmaxrows * pc_vtmaxcols]{};
uint16_t savstat[11];   // status row columns 0-10, given back on return

const pc_cell vtblank = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};

// What the packer reads of a cell: its character, its marks and its look
// (col not used).
struct flat {
    uint32_t ch;
    int mark;
    run look;
};

// The head, the runs and the text of a row into p, in the memory it has
// when that is enough (a kept row takes the place of the oldest: mostly of
// the same size). False, and p as it was, when the system has no memory
// for it.
bool store(packed& p, const run* runs, int nruns, const unsigned char* text, int len, int n, int width,
           bool vt) {
    unsigned char rb[(pc_vtmaxcols + 1) * runmax];
    int rlen = 0;
    for (int i = 0; i < nruns; i++) rlen += putrun(rb + rlen, runs[i]);
    size_t size = sizeof(head) + rlen + len;
    head h;
    if (p) std::memcpy(&h, p.get(), sizeof h);
    if (!p || h.cap < size) {
        size_t cap = (size + 15) & ~(size_t)15;
        unsigned char* m = new (std::nothrow) unsigned char[cap];
        if (!m) return false;
        p.reset(m);
        h.cap = (uint16_t)cap;
    }
    h.width = (uint16_t)width;
    h.n = (uint16_t)n;
    h.runbytes = (uint16_t)rlen;
    h.vt = vt;
    std::memcpy(p.get(), &h, sizeof h);
    std::memcpy(p.get() + sizeof h, rb, rlen);
    std::memcpy(p.get() + sizeof h + rlen, text, len);
    return true;
}

// Packs a row of `width` cells into p (store): the first n cells, then
// blanks of the look `fill` (the callers leave out the blanks of the last
// cell's look at the end). cell(c) gives cell c.
template <class F>
bool pack(packed& p, F cell, int n, int width, run fill, bool vt) {
    run runs[pc_vtmaxcols + 1];
    int nruns = 0;
    unsigned char text[pc_vtmaxcols * 4 * (pc_vtmarkmax + 1)];
    int len = 0;
    // The last character beyond ASCII and its UTF-8: a row of one script
    // repeats a few.
    uint32_t lastch = 0;
    unsigned char last[4] = {};
    int lastlen = 0;
    for (int c = 0; c < n; c++) {
        flat f = cell(c);
        if (!nruns || !(f.look == runs[nruns - 1])) {
            runs[nruns] = f.look;
            runs[nruns++].col = (uint16_t)c;
        }
        if (f.mark) {
            uint32_t m[pc_vtmarkmax];
            for (int i = 0, k = pc_vtmarks(f.mark, m); i < k; i++) len += vt_utf8(m[i], text + len);
        }
        uint32_t ch = f.ch;
        if (ch < 0x80 || !vt) {
            text[len++] = (unsigned char)ch;
            continue;
        }
        if (ch != lastch) {
            lastch = ch;
            lastlen = vt_utf8(ch, last);
        }
        std::memcpy(text + len, last, sizeof last);
        len += lastlen;
    }
    if (width > 0 && (!nruns || !(fill == runs[nruns - 1]))) {
        runs[nruns] = fill;
        runs[nruns++].col = (uint16_t)n;
    }
    return store(p, runs, nruns, text, len, n, width, vt);
}

// A row of video memory: the look of a cell is its attribute byte alone.
bool packpc(packed& p, const uint16_t* row) {
    uint32_t fill = row[79] >> 8;
    int n = 80;
    while (n > 0 && row[n - 1] == (uint16_t)(fill << 8 | ' ')) n--;
    run runs[81];
    int nruns = 0;
    unsigned char text[80];
    for (int c = 0; c < n; c++) {
        uint32_t a = row[c] >> 8;
        if (!nruns || a != runs[nruns - 1].fg) runs[nruns++] = {(uint16_t)c, 0, a, 0};
        text[c] = (unsigned char)row[c];
    }
    if (!nruns || fill != runs[nruns - 1].fg) runs[nruns++] = {(uint16_t)n, 0, fill, 0};
    return store(p, runs, nruns, text, n, n, 80, false);
}

run lookof(const pc_cell& x) { return {0, (uint8_t)(x.attr & ~pc_vtwide), x.fg, x.bg}; }

// The screen shows a wide character only with its right half after it:
// the row keeps it so, and what the screen shows as a blank is one.
bool packvt(packed& p, const pc_cell* row, int width) {
    run fill = lookof(row[width - 1]);
    int n = width;
    while (n > 0 && row[n - 1].ch == ' ' && !row[n - 1].mark && lookof(row[n - 1]) == fill) n--;
    auto cell = [row, width](int c) {
        const pc_cell& x = row[c];
        uint32_t ch = x.ch;
        if (ch < 0x20 || (x.attr & pc_vtwide))   // a right half, or the left one
            if (x.attr & pc_vtwide ? c + 1 >= width || row[c + 1].ch != 0
                                   : ch == 0 && (c == 0 || !(row[c - 1].attr & pc_vtwide)))
                ch = ' ';
        return flat{ch, ch == ' ' && x.ch != ' ' ? 0 : x.mark, lookof(x)};
    };
    return pack(p, cell, n, width, fill, true);
}

// The next character of a packed row's text.
uint32_t nextch(const unsigned char*& s, bool vt) {
    uint32_t ch = *s++;
    if (vt && ch >= 0xC0) {
        int more = ch >= 0xF0 ? 3 : ch >= 0xE0 ? 2 : 1;
        ch &= 0x3F >> more;
        while (more--) ch = ch << 6 | (*s++ & 0x3F);
    }
    return ch;
}

// The packed row's cells one by one, to f(col, ch, mark, look, vt), up to
// its width or `cols`, whichever is less: the count.
template <class F>
int unpack(const unsigned char* p, int cols, F f) {
    head h;
    std::memcpy(&h, p, sizeof h);
    if (cols > h.width) cols = h.width;
    const unsigned char* rp = p + sizeof h;
    const unsigned char* s = rp + h.runbytes;
    run look = {0, 0, pc_vtdef, pc_vtdef};   // every row of cells has a run at 0
    const unsigned char* rend = s;
    run next;
    bool more = rp < rend;   // next holds a run yet to come
    if (more) rp += getrun(rp, &next);
    for (int c = 0; c < cols; c++) {
        if (more && next.col == c) {
            look = next;
            more = rp < rend;
            if (more) rp += getrun(rp, &next);
        }
        uint32_t ch = ' ';
        int mark = 0;
        if (c < h.n) {
            ch = nextch(s, h.vt);
            while (h.vt && ch >= 0x300 && pc_wcwidth(ch) == 0) {   // a mark: the character follows
                mark = pc_vtmark(mark, ch);
                ch = nextch(s, true);
            }
        }
        f(c, ch, mark, look, (bool)h.vt);
    }
    return cols;
}

// A packed row as video memory cells, 80 of them.
void unpackpc(const unsigned char* p, uint16_t* out) {
    int n = unpack(p, 80, [&](int c, uint32_t ch, int, const run& l, bool vt) {
        out[c] = vt ? vt_pccell({ch, l.fg, l.bg, l.attr, 0, 0}) : (uint16_t)(l.fg << 8 | ch);
    });
    for (int c = n; c < 80; c++) out[c] = (uint16_t)(cnormal << 8 | ' ');
}

// A packed row as VT cells, `cols` of them: plain blanks past its width (a
// row kept while the screen was narrower).
void unpackvt(const unsigned char* p, pc_cell* out, int cols) {
    int n = unpack(p, cols, [&](int c, uint32_t ch, int mark, const run& l, bool vt) {
        out[c] = vt ? pc_cell{ch, l.fg, l.bg, l.attr, 0, (uint16_t)mark} : vt_cell((uint16_t)(l.fg << 8 | ch));
    });
    for (int c = n; c < cols; c++) out[c] = vtblank;
    for (int c = 0; c + 1 < n; c++)
        if (out[c].ch && !out[c + 1].ch) out[c].attr |= pc_vtwide;
}

// The view's rows: 24, or in VT mode as many as the host terminal has
// room for now (the VT screen takes a new size only as bytes come).
int page() {
    if (!vtmode) return 24;
    int cols, rows;
    pc_vtsize(&cols, &rows);
    return rows;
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
            const unsigned char* s = rowat(top + r);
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

// The slot for the next row kept: the oldest's. Null when the ring cannot be had.
packed* slot() {
    if (!ring) {
        ring.reset(new (std::nothrow) packed[sblimit]);
        if (!ring) {
            sblimit = 0;
            return nullptr;
        }
        ringrows = sblimit;
    }
    // The slot after this one holds the oldest row, long out of the cache:
    // fetched now, it is there when a flood pushes the next row.
    __builtin_prefetch(ring[(total + 1) % ringrows].get(), 1);
    return &ring[total % ringrows];
}

}  // namespace

int sbsetting(const char* v, long* rows) {
    char* end;
    long n = std::strtol(v, &end, 10);
    if (!*v || *end || n < 0 || n > sbmax) return -1;
    *rows = n;
    return 0;
}

// A row for which the system has no memory is not kept.
void sbpush(const uint16_t* row) {
    packed* p = sblimit > 0 ? slot() : nullptr;
    if (p && packpc(*p, row)) total++;
}

void sbpushvt(const pc_cell* row, int cols) {
    packed* p = sblimit > 0 ? slot() : nullptr;
    if (p && packvt(*p, row, cols)) total++;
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
        vt_size(&cols, &liverows);
        for (int r = 0; r < liverows; r++) packvt(live[r], pc_vtline[r], cols);
    } else {
        liverows = 24;
        for (int r = 0; r < liverows; r++) packpc(live[r], pc_vram + r * 80);
    }
    for (int i = 0; i < 11; i++) savstat[i] = pc_vram[24 * 80 + i];
    sbback = 1;
    if (vtmode)
        pc_vtoverlay(vview);
    else
        pc_overlay(view);
    move(-page());
}

void sbdown() {
    if (sbback) move(page());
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
    case K_SPGUP: case K_ALTG: case K_PGUP: move(-page()); return 0;
    case K_SPGDN: case K_PGDN: move(page()); return 0;
    case K_UP: move(-1); return 0;
    case K_DOWN: move(1); return 0;
    case K_ESC: sblive(); return 0;
    case K_MOUSE: return 0;   // the far end's, for the live screen
    default: sblive(); return c;
    }
}
