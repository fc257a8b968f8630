// msgbox.cpp - error box, file-name prompt, name shortening and the
// critical-error handler.
#include "kolvant.h"

int criterr_isr(int) { return 0; }

void errmsg(int) {}
int getfname(const char*, char* fname) {
    fname[0] = 0;
    return -1;
}
void trims(char*, int) {}
