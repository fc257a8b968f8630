// scrollback.cpp - the rows that left the top of the terminal area, and the
// view that looks back at them.
//
// The rows are kept in a ring of sblimit rows, taken from the system when
// the first row leaves (its pages only as they fill). While the view is
// back, what it shows is laid over the screen (pc_overlay): the terminal
// goes on writing the live screen underneath, and the view holds still. It
// is anchored to the row count: a row that leaves the top meanwhile moves
// nothing in it, and paging on shows the rows next to the ones shown. The
// live rows are those of the moment the view went back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kolvant.h"

long sblimit = 10000;
const long sbmax = 99999;
int sbback;

namespace {

const int rows = 24;

std::unique_ptr<sbcell[]> ring;
long ringrows;          // the ring's size in rows, once taken
long long total;        // rows that ever left the top
long long top;          // while back: the row count of the view's first row
long long livetop;      // the row count when the view went back: the live screen's first row
sbcell live[rows * sbcols];   // the live screen as it was then
uint16_t view[rows * 80];
uint16_t savstat[11];   // status row columns 0-10, given back on return

long long oldest() { return total > ringrows ? total - ringrows : 0; }

const sbcell* rowat(long long n) {
    if (n >= livetop) return live + (n - livetop) * sbcols;
    if (n < oldest()) return nullptr;
    return ring.get() + (n % ringrows) * sbcols;
}

void compose() {
    for (int r = 0; r < rows; r++) {
        const sbcell* s = rowat(top + r);
        for (int c = 0; c < 80; c++) view[r * 80 + c] = s ? (uint16_t)s[c] : (uint16_t)(cnormal << 8 | ' ');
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

}  // namespace

int sbsetting(const char* v) {
    char* end;
    long n = std::strtol(v, &end, 10);
    if (!*v || *end || n < 0 || n > sbmax) return -1;
    sblimit = n;
    return 0;
}

void sbpush(const sbcell* row) {
    if (sblimit <= 0) return;
    if (!ring) {
        ring.reset(new (std::nothrow) sbcell[(size_t)sblimit * sbcols]);
        if (!ring) {
            sblimit = 0;
            return;
        }
        ringrows = sblimit;
    }
    std::memcpy(ring.get() + (total % ringrows) * sbcols, row, sbcols * sizeof(sbcell));
    total++;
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
    if (vtmode)
        vt_pcrows(live, rows);
    else
        for (int i = 0; i < rows * sbcols; i++) live[i] = pc_vram[i];
    for (int i = 0; i < 11; i++) savstat[i] = pc_vram[24 * 80 + i];
    sbback = 1;
    pc_overlay(view);
    move(-rows);
}

void sbdown() {
    if (sbback) move(rows);
}

void sblive() {
    if (!sbback) return;
    sbback = 0;
    pc_overlay(nullptr);
    for (int i = 0; i < 11; i++) pc_vram[24 * 80 + i] = savstat[i];
}

int sbkey(int c) {
    switch (c) {
    case K_SPGUP: case K_ALTG: case K_PGUP: move(-rows); return 0;
    case K_SPGDN: case K_PGDN: move(rows); return 0;
    case K_UP: move(-1); return 0;
    case K_DOWN: move(1); return 0;
    case K_ESC: sblive(); return 0;
    default: sblive(); return c;
    }
}
