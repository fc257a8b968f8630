// v24pars.cpp - line parameters: speed (divisor of 115200, and the clock
// multiplier of fast cards beyond it), data bits, parity and stop bits in
// the line control register.
#include "rq5lib.h"

namespace rq5 {

void v24setcom(int port, long speed, int dbits, int parity, int stopbits) {
    int b = v24base(port);
    int lcr = dbits == 5 ? 0x00 : dbits == 6 ? 0x01 : dbits == 7 ? 0x02 : 0x03;
    if (stopbits == 2) lcr |= 0x04;
    // parity 1 even, 3 mark and 4 space (stick parity), any other odd
    if (parity != 0) lcr |= 0x08;
    if (parity == 1 || parity == 4) lcr |= 0x10;
    if (parity == 3 || parity == 4) lcr |= 0x20;
    // Speeds of 0 or less have no divisor; the latch gets 0 (no speed).
    int div, mult;
    pc_baudregs(speed, &div, &mult);
    pc_cli();
    pc_inb(b);
    pc_inb(b + 5);
    pc_outb(b + 3, lcr | 0x80);
    pc_outb(b, div & 0xFF);
    pc_outb(b + 1, (div >> 8) & 0xFF);
    pc_outb(b + 2, mult & 0xFF);
    pc_outb(b + 7, (mult >> 8) & 0xFF);
    pc_outb(b + 3, lcr);
    pc_sti();
}

void v24getcom(int port, long* speed, int* dbits, int* parity, int* stopbits) {
    int b = v24base(port);
    pc_cli();
    int lcr = pc_inb(b + 3);
    *dbits = 5 + (lcr & 0x03);
    *stopbits = (lcr & 0x04) ? 2 : 1;
    int p = (lcr >> 3) & 0x07;
    *parity = p == 1 ? 2 : p == 3 ? 1 : p == 5 ? 3 : p == 7 ? 4 : 0;
    pc_outb(b + 3, lcr | 0x80);
    int div = pc_inb(b) | pc_inb(b + 1) << 8;
    int mult = pc_inb(b + 2) | pc_inb(b + 7) << 8;
    pc_outb(b + 3, lcr & 0x7F);
    pc_sti();
    *speed = pc_baudof(div, mult);
}

v24fmt v24to8n1(int port) {
    v24fmt f;
    v24getcom(port, &f.speed, &f.dbits, &f.parity, &f.stopbits);
    v24setcom(port, f.speed, 8, 0, 1);
    return f;
}

void v24putfmt(int port, const v24fmt* f) { v24setcom(port, f->speed, f->dbits, f->parity, f->stopbits); }

}  // namespace rq5
