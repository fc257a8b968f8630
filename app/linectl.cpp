// linectl.cpp - line control from the keyboard: a break, DTR and RTS on
// and off, and a window that shows the modem lines and the line settings
// as they change.
#include <cstdio>

#include "kolvant.h"

namespace {

const int breakticks = 5;   // about 250 ms (a tick is 55 ms)

// The lines in the window: its row, the label and the bit (of the modem
// status register, or of the modem control register for DTR and RTS).
struct lineshown {
    int row, col;
    const char* label;
    int msr;   // 1: a modem status bit, 0: a modem control bit
    int bit;
};
const lineshown lineshowns[] = {
    {4, 6, "CTS", 1, 0x10}, {4, 18, "DSR", 1, 0x20}, {4, 30, "DCD", 1, 0x80}, {4, 42, "RI", 1, 0x40},
    {6, 6, "DTR", 0, 0x01}, {6, 18, "RTS", 0, 0x02},
};

const char* const flownames[] = {"none", "RTS/CTS", "XON/XOFF"};

void drawlines() {
    int m = pc_modem(port), c = pc_getctl(port);
    for (const lineshown& l : lineshowns) {
        int on = ((l.msr ? m : c) & l.bit) != 0;
        scrstr(w->ulc + l.col, w->ulr + l.row, l.label);
        scrstra(w->ulc + l.col + 4, w->ulr + l.row, on ? whi : wtext, on ? "on " : "off");
    }
    long sp;
    int db, pa, sb;
    v24getcom(port, &sp, &db, &pa, &sb);
    char s[60];
    std::snprintf(s, sizeof s, "COM%d  %ld %d%c%d  flow %-8s", port + 1, sp, db, "NEOMS"[pa < 0 || pa > 4 ? 0 : pa],
                  sb, flownames[v24getflow(port)]);
    fieldstra(w->ulc + 6, w->ulr + 8, 44, wtext, s);
    fieldstra(w->ulc + 6, w->ulr + 9, 44, wtext, pc_portdev(port));
}

}  // namespace

void sendbreak() { v24breakfor(port, breakticks); }

void dtrsw() { s1(port, s1(port, 2) ? 0 : 1); }

void rtssw() { s2(port, s2(port, 2) ? 0 : 1); }

void showlines() {
    wherexy(&x, &y);
    cursor(0, 25);
    makewnd(w, 12, 6, 13, 56, " Modem lines ", wframe, wtext);
    scrstr(w->ulc + 6, w->ulr + 2, "--- Lines and settings, live ---");
    scrstr(w->ulc + 6, w->ulr + 11, "Alt-J: DTR  Alt-K: RTS  Alt-B: Break  Esc");
    for (;;) {
        drawlines();
        int k = getkey();
        if (pc_stopped() || k == K_ESC) break;
        if (k == K_ALTJ) dtrsw();
        else if (k == K_ALTK) rtssw();
        else if (k == K_ALTB) sendbreak();
        else if (k) break;
        if (!k) {
            showtime();
            idle(4);
        }
    }
    delwnd(w);
    cursor(x, y);
}
