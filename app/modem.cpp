// modem.cpp - Hayes modem commands, the dial dialog and hang-up.
//
// The modem is spoken to through the driver only, as a modem on the
// selected port; whether a call stands is the carrier line.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

char n[31];       // the number last dialled
char name[31];    // its name in the dialing directory, empty when typed

// Waits `ticks` ticks on the tick timer.
void pause(int ticks) {
    tim_ t;
    timer(1, &t);
    while (timer(0, &t), t.tics < ticks) idle(ticks - t.tics);
}

// Reads and drops what the modem says until it is quiet for `ticks` ticks.
void drain(int ticks) {
    unsigned char c;
    while (v24getc(port, &c, ticks)) {
    }
}

// The wait for the modem's answer, in the open dial window.
void await() {
    int c0 = w->ulc, r0 = w->ulr;
    tim_ t;
    timer(1, &t);
    scrca(c0 + 5, r0 + 6, wtext, 0xDC);
    scrca(c0 + 6, r0 + 6, wtext, 0xDF);
    scrstra(c0 + 14, r0 + 6, wtext, "Seconds");
    int last = t.secs;
    while (v24qempty(port)) {
        timer(0, &t);
        if (t.secs > 60) {
            scrstra(c0 + 5, r0 + 7, wtext | 0x80, "No Connection!");
            scrstra(c0 + 16, r0 + 8, wtext | 0x80, "... [Esc] ...");
            int k;
            while ((k = getkey()) != K_ESC)
                if (!k) {
                    showtime();
                    idle(18);
                }
            return;
        }
        int k = getkey();
        if (k == K_ESC) {
            v24putc(port, 0x1B);
            scrstra(c0 + 5, r0 + 7, wtext, "Connection aborted!");
            drain(24);
            return;
        }
        if (t.secs != last) {
            int odd = t.secs & 1;
            scrca(c0 + 5, r0 + 6, wtext, odd ? 0xDF : 0xDC);
            scrca(c0 + 6, r0 + 6, wtext, odd ? 0xDC : 0xDF);
            char s[8];
            std::snprintf(s, sizeof s, "%3d", t.secs % 1000);
            scrstra(c0 + 10, r0 + 6, wtext, s);
            last = t.secs;
        }
        if (!k) {
            showtime();
            idle(18 - t.tics % 18);
        }
    }
}

void dialwindow() { makewnd(w, 15, 7, 10, 45, "", wframe, wtext); }

}  // namespace

void modemcmd(const char* s) {
    v24qclear(port);
    for (; *s; s++)
        if (*s == '~')
            pause(9);
        else
            v24putc(port, (unsigned char)*s);
    v24putc(port, '\r');
    drain(9);
}

void dial(int wh) {
    if (carrier()) {
        errmsg(1);
        return;
    }
    if (wh && !n[0]) return;
    int cx, cy;
    wherexy(&cx, &cy);
    dialwindow();
    if (!wh) {
        int c0 = w->ulc, r0 = w->ulr;
        cursor(c0 + 5, r0 + 7);
        scrstr(c0 + 5, r0 + 1, "Auto dial");
        scrstr(c0 + 5, r0 + 3, "Enter Dialnumber, or");
        scrstr(c0 + 5, r0 + 4, "[Esc] Abort");
        scrstr(c0 + 5, r0 + 5, "[CR]  Dialing Directory");
        fieldattr(c0 + 5, r0 + 7, 30, whi);
        int r = getline(n, 30, 0);
        delwnd(w);
        if (r < 0) {
            cursor(cx, cy);
            return;
        }
        if (!n[0]) {
            cursor(0, 25);
            if (!phonebook(name, n)) {
                cursor(cx, cy);
                return;
            }
        } else {
            name[0] = 0;
        }
        dialwindow();
    }
    // Nothing to dial through: said at once, not after the dial's wait.
    if (!v24lineup(port)) {
        delwnd(w);
        char t[48];
        std::snprintf(t, sizeof t, "COM%d has no device to dial with", port + 1);
        errbox(t);
        cursor(cx, cy);
        return;
    }
    int c0 = w->ulc, r0 = w->ulr;
    cursor(0, 25);
    scrstr(c0 + 5, r0 + 2, "Get connection");
    scrstr(c0 + 5, r0 + 3, name);
    scrchar(c0 + 5, r0 + 4, 0xC4);
    scrchar(c0 + 6, r0 + 4, 0x10);
    scrstra(c0 + 8, r0 + 4, wtext | 0x80, n);
    scrstr(c0 + 5, r0 + 5, "[Esc] Abort");
    char cmd[81];
    std::snprintf(cmd, sizeof cmd, "%s%s", dialmode ? "ATDT" : "ATDP", n);
    modemcmd(cmd);
    await();
    if (!v24qempty(port) && carrier()) {
        pc_bell();
        pc_bell();
    }
    delwnd(w);
    cursor(cx, cy);
}

void dsc() {
    if (!carrier()) return;
    makewnd(w, 20, 5, 5, 30, "", wframe, wtext);
    scrstr(w->ulc + 4, w->ulr + 2, "Abort Connection...");
    modemcmd("~~~+++~~~ATH");
    s1(port, 0);
    pause(18);
    s1(port, 1);
    drain(18);
    delwnd(w);
}
