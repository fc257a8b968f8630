// keybds.cpp - key reading through the BIOS keyboard and the DOS console.
#include "rq5lib.h"

namespace rq5 {

namespace {
int pendscan = -1;   // scan code of an extended key that dosgetc still owes
}

int kbhit() { return pc_keyready(); }

int getkey() {
    if (!pc_keyready()) {
        pc_idle();
        return 0;
    }
    unsigned k = pc_keyread();
    int ch = k & 0xFF;
    return ch ? ch : 255 + (int)(k >> 8);
}

int dosgetc() {
    if (pendscan >= 0) {
        int s = pendscan;
        pendscan = -1;
        return s;
    }
    unsigned k = pc_keyread();
    int ch = k & 0xFF;
    if (ch == 0) pendscan = (int)(k >> 8);
    return ch;
}

}  // namespace rq5
