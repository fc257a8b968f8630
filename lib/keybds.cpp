// keybds.cpp - key reading through the BIOS keyboard and the DOS console.
#include "rq5lib.h"

namespace rq5 {

namespace {
int pendscan = -1;   // scan code of an extended key that dosgetc still owes
int lastscan, lastmods;
unsigned lastmouse;

// The scan codes of Alt-A ... Alt-Z, and of Alt-1 ... Alt-0 from 120 on.
const char altletters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
}

int kbhit() { return pc_keyready(); }

int getevent() {
    if (!pc_keyready()) {
        pc_idle();
        return 0;
    }
    unsigned k = pc_keyread();
    lastscan = lastmods = 0;
    if (k & pc_keymouse) {
        lastmouse = k;
        return K_MOUSE;
    }
    if (k == pc_keypaste || k == pc_keypasted) return k == pc_keypaste ? K_PASTE : K_PASTED;
    if (k >= pc_keyuni) return K_UNI + (int)(k - pc_keyuni);
    lastmods = (int)(k >> 16 & 15);
    int ch = k & 0xFF;
    lastscan = (int)(k >> 8 & 0xFF);
    return ch ? ch : 255 + lastscan;
}

// The dialogs take no mouse, and a paste as typed keys.
int getkey() {
    int c;
    do c = getevent();
    while (c == K_MOUSE || c == K_PASTE || c == K_PASTED);
    return c;
}

int keyscan() { return lastscan; }

int keymods() { return lastmods; }

int altchar(int c) {
    int s = c - 255;
    if (s >= 16 && s < 16 + (int)sizeof altletters - 1) return altletters[s - 16];
    if (s >= 120 && s <= 129) return s == 129 ? '0' : '1' + s - 120;
    return 0;
}

void keymouse(int* button, int* col, int* row, int* up) {
    *button = (int)(lastmouse >> 19 & 0xFF);
    *col = (int)(lastmouse >> 9 & 0x3FF);
    *row = (int)(lastmouse & 0x1FF);
    *up = (int)(lastmouse >> 27 & 1);
}

namespace {
int dosread(bool uni) {
    if (pendscan >= 0) {
        int s = pendscan;
        pendscan = -1;
        return s;
    }
    unsigned k;
    while ((k = pc_keyread()) >= pc_keyuni) {
        // a character that CP437 does not hold: no DOS key (nor are the
        // marks of a paste or a mouse report)
        if (uni && k - pc_keyuni <= 0x10FFFF) return K_UNI + (int)(k - pc_keyuni);
    }
    int ch = k & 0xFF;
    if (ch == 0) pendscan = (int)(k >> 8 & 0xFF);
    return ch;
}
}  // namespace

int dosgetc() { return dosread(false); }

int dosgetu() { return dosread(true); }

}  // namespace rq5
