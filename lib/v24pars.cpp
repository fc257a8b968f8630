// v24pars.cpp - line parameters: speed (divisor of 115200), data bits,
// parity and stop bits in the line control register.
#include "rq5lib.h"

namespace rq5 {

void v24setcom(int port, long speed, int dbits, int parity, int stopbits) {
    if (speed > 115200) return;
    int b = v24base(port);
    int lcr = dbits == 5 ? 0x00 : dbits == 6 ? 0x01 : dbits == 7 ? 0x02 : 0x03;
    if (stopbits == 2) lcr |= 0x04;
    if (parity != 0) lcr |= 0x08;
    if (parity == 1) lcr |= 0x10;
    // Speeds of 0 or less have no divisor; the latch gets 0 (no speed).
    long div = speed > 0 ? 115200L / speed : 0;
    pc_cli();
    pc_inb(b);
    pc_inb(b + 5);
    pc_outb(b + 3, lcr | 0x80);
    pc_outb(b, (int)(div & 0xFF));
    pc_outb(b + 1, (int)((div >> 8) & 0xFF));
    pc_outb(b + 3, lcr);
    pc_sti();
}

void v24getcom(int port, long* speed, int* dbits, int* parity, int* stopbits) {
    int b = v24base(port);
    pc_cli();
    int lcr = pc_inb(b + 3);
    *dbits = 5 + (lcr & 0x03);
    *stopbits = (lcr & 0x04) ? 2 : 1;
    int p = (lcr >> 3) & 0x03;
    *parity = p == 1 ? 2 : p == 3 ? 1 : 0;
    pc_outb(b + 3, lcr | 0x80);
    unsigned div = (unsigned)pc_inb(b) | (unsigned)pc_inb(b + 1) << 8;
    pc_outb(b + 3, lcr & 0x7F);
    pc_sti();
    *speed = div ? 115200L / (long)div : 0;
}

v24fmt v24to8n1(int port) {
    v24fmt f;
    v24getcom(port, &f.speed, &f.dbits, &f.parity, &f.stopbits);
    v24setcom(port, f.speed, 8, 0, 1);
    return f;
}

void v24putfmt(int port, const v24fmt* f) { v24setcom(port, f->speed, f->dbits, f->parity, f->stopbits); }

}  // namespace rq5
