// keybds.cpp - key reading through the BIOS keyboard and the DOS console.
#include "rq5lib.h"

namespace rq5 {

namespace {
int pendscan = -1;   // scan code of an extended key that dosgetc still owes
int lastscan;
}

int kbhit() { return pc_keyready(); }

int getkey() {
    if (!pc_keyready()) {
        pc_idle();
        return 0;
    }
    unsigned k = pc_keyread();
    if (k >= pc_keyuni) {
        lastscan = 0;
        return K_UNI + (int)(k - pc_keyuni);
    }
    int ch = k & 0xFF;
    lastscan = (int)(k >> 8);
    return ch ? ch : 255 + lastscan;
}

int keyscan() { return lastscan; }

int dosgetc() {
    if (pendscan >= 0) {
        int s = pendscan;
        pendscan = -1;
        return s;
    }
    unsigned k;
    while ((k = pc_keyread()) >= pc_keyuni) {
        // a character that CP437 does not hold: no DOS key
    }
    int ch = k & 0xFF;
    if (ch == 0) pendscan = (int)(k >> 8);
    return ch;
}

}  // namespace rq5
