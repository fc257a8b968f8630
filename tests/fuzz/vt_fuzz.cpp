// Arbitrary bytes from the line through the VT parser and its UTF-8
// decoder, in runs of the sizes the first bytes choose (a sequence or a
// character may be cut anywhere), on a screen whose size changes now and
// then. After every run the cursor is inside the screen and the status row
// is as it was; after every 256th run and at the end no cell holds a
// control character (the renderer would hand it to the host terminal) or
// half a wide character on its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

int cols = 80, rows = 24;

void check(bool ok, const char* what, size_t at) {
    if (ok) return;
    std::fprintf(stderr, "vt fuzz: %s after byte %zu (%dx%d)\n", what, at, cols, rows);
    std::abort();
}

bool control(uint32_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0) || u > 0x10FFFF; }

bool colour(uint32_t c) { return c <= pc_vtdef || (c & ~0xFFFFFFu) == pc_vtrgb; }

void cells(size_t at) {
    for (int r = 0; r < rows; r++) {
        const pc_cell* l = pc_vtline[r];
        for (int c = 0; c < cols; c++) {
            if (l[c].ch == 0) {
                check(c > 0 && (l[c - 1].attr & pc_vtwide), "half a wide character alone", at);
                continue;
            }
            check(!control(l[c].ch), "a control character in a cell", at);
            if (l[c].attr & pc_vtwide) check(c + 1 < cols && l[c + 1].ch == 0, "a wide character cut", at);
            check(colour(l[c].fg) && colour(l[c].bg), "a colour out of range", at);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    dbl_reset();
    cols = 80;
    rows = 24;
    init(0);
    v24setintr(port);
    vt_switch(1);
    uint16_t status[80];
    std::memcpy(status, pc_vram + 24 * 80, sizeof status);
    int step = 1 + data[0] % 64;
    int resize = data[1];   // every resize-th run the screen changes size
    size_t at = 2, runs = 0;
    while (at < size) {
        int n = (int)(size - at) < step ? (int)(size - at) : step;
        vt_feed(data + at, n);
        at += n;
        dbl_vtcur k = dbl_vtcursor();
        check(k.x >= 0 && k.x < cols && k.y >= 0 && k.y < rows, "cursor off the screen", at);
        check(x >= 0 && x <= 79 && y >= 0 && y <= 23, "BIOS cursor off the terminal area", at);
        check(!std::memcmp(status, pc_vram + 24 * 80, sizeof status), "status row changed", at);
        if (++runs % 256 == 0 || at == size) cells(at);
        if (resize && runs % (resize | 1) == 0) {
            cols = 80 + data[at - 1] % (pc_vtmaxcols - 79);
            rows = 24 + data[at - 1] % (pc_vtmaxrows - 23);
            dbl_vtsize(cols, rows);
        }
        dbl_tx(port);   // the answers: what goes to the line is the far end's business
    }
    finish();
    return 0;
}
