// Arbitrary bytes from the line through the writer and the ANSI interpreter,
// taken from the receive queue one at a time as the main loop takes them.
// After every byte the cursor is inside the terminal area and the status row
// is as it was. The first two bytes place the cursor before the rest arrives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

void check(bool ok, const char* what, size_t at) {
    if (ok) return;
    std::fprintf(stderr, "writer fuzz: %s after byte %zu (x %d, y %d)\n", what, at, x, y);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    dbl_reset();
    init(0);
    v24setintr(port);
    x = data[0] % 80;
    y = data[1] % 24;
    cursor(x, y);
    uint16_t status[80];
    std::memcpy(status, pc_vram + 24 * 80, sizeof status);
    dbl_rx(port, std::string((const char*)data + 2, size - 2));
    for (size_t n = 0;;) {
        dbl_deliver();
        if (!v24qsize(port)) {
            if (!dbl_rxpending(port)) break;
            dbl_advance(1);
            continue;
        }
        unsigned char b;
        v24getc(port, &b, 0);
        int c = b;
        writec(&c, crecv);
        n++;
        check(x >= 0 && x <= 79 && y >= 0 && y <= 23, "cursor off the terminal area", n);
        int cx, cy;
        wherexy(&cx, &cy);
        check(cx == x && cy == y, "hardware cursor not at x, y", n);
        check(crecv >= 0 && crecv <= 0xFF, "crecv not an attribute", n);
        check(!std::memcmp(status, pc_vram + 24 * 80, sizeof status), "status row changed", n);
    }
    finish();
    return 0;
}
