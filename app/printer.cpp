// printer.cpp - printer echo of received text.
#include "kolvant.h"

int prn_ok() { return (pc_prnstatus() & 0x30) == 0x10; }

void printc(int c) { pc_prnchar(c & 0xFF); }
