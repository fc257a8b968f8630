// v24sigs.cpp - the control lines DTR and RTS, flow control, the break
// signal and the presence test of a UART.
#include "rq5lib.h"

namespace rq5 {

namespace {

// Mode 0 clears the bit, 1 sets it, 2 only reads it; any other mode writes the register back
// unchanged and returns 0.
int mcrline(int port, int bit, int mode) {
    int b = v24base(port) + 4;
    // Interrupts stay off from read to write, so a handler's change to this register in between is
    // not overwritten.
    pc_cli();
    int m = pc_inb(b);
    int r = 0;
    if (mode == 0) {
        pc_outb(b, m & ~bit);
    } else if (mode == 1) {
        pc_outb(b, m | bit);
        r = 1;
    } else if (mode == 2) {
        // The masked bit itself, not 1: s2 gives 2 when its line is on.
        r = m & bit;
    } else {
        pc_outb(b, m);
    }
    pc_sti();
    return r;
}

}  // namespace

int s1(int port, int mode) { return mcrline(port, 0x01, mode); }

int s2(int port, int mode) { return mcrline(port, 0x02, mode); }

void v24setflow(int port, int flow) {
    int b = v24base(port) + 4;
    pc_cli();
    // Both flow bits are cleared first, so going from 1 to 2 leaves only 0x40 set.
    int m = pc_inb(b) & ~0x60;
    pc_outb(b, m | (flow == 1 ? 0x20 : flow == 2 ? 0x40 : 0));
    pc_sti();
}

int v24getflow(int port) {
    int m = pc_inb(v24base(port) + 4);
    return (m & 0x20) ? 1 : (m & 0x40) ? 2 : 0;
}

void v24space(int port) {
    int b = v24base(port) + 3;
    pc_cli();
    pc_outb(b, pc_inb(b) | 0x40);
    pc_sti();
}

void v24mark(int port) {
    int b = v24base(port) + 3;
    pc_cli();
    pc_outb(b, pc_inb(b) & ~0x40);
    pc_sti();
}

void v24sendbreak(int port) { v24breakfor(port, 18); }

void v24breakfor(int port, int ticks) {
    tim_ t;
    timer(1, &t);
    v24space(port);
    while (timer(0, &t), t.tics < ticks) idle(ticks - t.tics);
    v24mark(port);
}

// Sets a test speed of 19200 and takes the port as present if the same speed reads back.
int v24installed(int port) {
    long sp;
    int db, pa, sb;
    v24getcom(port, &sp, &db, &pa, &sb);
    v24setcom(port, 19200, 8, 0, 1);
    long sp2;
    int db2, pa2, sb2;
    v24getcom(port, &sp2, &db2, &pa2, &sb2);
    if (sp2 != 19200) return 0;
    v24setcom(port, sp, db, pa, sb);
    return 1;
}

int v24lineup(int port) { return pc_portup(port); }

}  // namespace rq5
