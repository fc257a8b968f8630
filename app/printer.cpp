// printer.cpp - printer echo of received text on LPT1.
#include "kolvant.h"

// Ready: selected and not out of paper.
int prn_ok() { return (pc_prnstatus() & 0x30) == 0x10; }

// A printer found not ready switches the echo off, with the error box once.
void printc(int c) {
    if (!prn_ok()) {
        errmsg(3);
        hardcpy = 0;
        statflag = 1;
        return;
    }
    pc_prnchar(c & 0xFF);
}
