// v24sigs.cpp - the control lines DTR and RTS, flow control, the break
// signal and the presence test of a UART.
#include "rq5lib.h"

namespace rq5 {

namespace {

// Changes one bit of the control register and writes the rest back as read, so DTR and RTS don't
// disturb each other. Modes other than 0 and 1 write nothing.
int ctlline(int port, int bit, int mode) {
    int m = pc_getctl(port);
    if (mode == 0) pc_setctl(port, m & ~bit);
    if (mode == 1) pc_setctl(port, m | bit);
    // A query returns the masked bit itself, so through s2 a raised line reads as 2, not 1.
    return mode == 1 ? 1 : mode == 2 ? m & bit : 0;
}

}  // namespace

int s1(int port, int mode) { return ctlline(port, 0x01, mode); }

int s2(int port, int mode) { return ctlline(port, 0x02, mode); }

void v24setflow(int port, int flow) { pc_setflow(port, flow); }

int v24getflow(int port) { return pc_getflow(port); }

void v24space(int port) { pc_setbreak(port, 1); }

void v24mark(int port) { pc_setbreak(port, 0); }

// 18 ticks are about one second.
void v24sendbreak(int port) { v24breakfor(port, 18); }

// With ticks at zero or below the wait ends at once and the line goes straight back to mark.
void v24breakfor(int port, int ticks) {
    tim_ t;
    timer(1, &t);
    v24space(port);
    while (timer(0, &t), t.tics < ticks) idle(ticks - t.tics);
    v24mark(port);
}

int v24installed(int port) {
    long sp;
    int db, pa, sb;
    v24getcom(port, &sp, &db, &pa, &sb);
    v24setcom(port, 19200, 8, 0, 1);
    long sp2;
    int db2, pa2, sb2;
    v24getcom(port, &sp2, &db2, &pa2, &sb2);
    // Only the speed read back decides.
    if (sp2 != 19200) return 0;
    v24setcom(port, sp, db, pa, sb);
    return 1;
}

int v24lineup(int port) { return pc_portup(port); }

}  // namespace rq5
