// commands.cpp - the command keys.
#include "kolvant.h"

void proccmd(int* c) {
    if (*c == 0) return;
    if (w->visible) {
        delwnd(w);
        cursor(x, y);
    }
    if (*c == K_ALTX) {
        done = 1;
        *c = 0;
        statflag = 1;
    }
}

void menu() {}

int syscall(const char*) { return 0; }
