// msgbox.cpp - error box, file-name prompt, name shortening and the
// critical-error handler.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

const char* const errtxt[] = {
    "Existing connection must be aborted first",
    "COMMAND.COM not found",
    "Printer not ready",
    "Subdirectory not exist",
    "File not found",
};

// Indexed by the critical-error code.
const char* const criterr_txt[] = {
    "Disk write protected", "Unknown unit",     "Disk drive not ready", "Unknown command",
    "Data error",           "Stack error",      "Position error",       "Unknown mediumtyp",
    "Sector not found",     "Paper end on printer", "Write error",      "Read error",
    "Common error",
};
const char criterr_other[] = "Device error";

const int nerr = sizeof errtxt / sizeof errtxt[0];
const int ncriterr = sizeof criterr_txt / sizeof criterr_txt[0];

// Set while choice 3 shuts the program down: a device error of the
// shutdown itself (closing the usage log on the failing disk) is given back
// to it instead of asking again.
bool breakingoff;

}  // namespace

void errmsg(int n) {
    if (n >= 1 && n <= nerr) errbox(errtxt[n - 1]);
}

void errbox(const char* t) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    int len = (int)std::strlen(t);
    if (len > 72) len = 72;
    int b = len + 8 < 17 ? 17 : len + 8;
    makewnd(w, (80 - b) / 2, 10, 7, b, " ERROR ", eframe, etext);
    char row[73];
    std::snprintf(row, sizeof row, "%.*s", len, t);
    scrstr(w->ulc + 1 + (b - 1 - len) / 2, w->ulr + 2, row);
    scrstra(w->ulc + 1 + (b - 15) / 2, w->ulr + 4, etext + 0x80, "[Esc]!");
    // Only Esc closes the box; a stop signal ends the program through the
    // main loop instead of leaving it here with no one to answer.
    for (;;) {
        int k = getkey();
        if (k == K_ESC || pc_stopped()) break;
        if (k == 0) {
            showtime();
            idle(18);
        }
    }
    delwnd(w);
    cursor(cx, cy);
}

int getname(char* fname, int len, int upper) {
    if (vtmode) {   // any character the host terminal has
        uint32_t typed[fnamemax];
        int n = getuline(typed, len, len, upper);
        uniutf8(typed, fname, fnamemax);
        return n;
    }
    char typed[fnamemax];
    int n = getline(typed, len < fnamemax ? len : fnamemax - 1, upper);
    nameutf8(typed, fname, fnamemax);
    return n;
}

// Names are read as typed: on Linux the case of a path matters.
int getfname(const char* msg, char* fname) {
    int cx, cy;
    wherexy(&cx, &cy);
    makewnd(w, 5, 5, 7, 70, "", wframe, wtext);
    scrstr(w->ulc + 5, w->ulr + 2, msg);
    fieldattr(w->ulc + 5, w->ulr + 4, 60, whi);
    cursor(w->ulc + 5, w->ulr + 4);
    int n = getname(fname, 60, 0);
    delwnd(w);
    cursor(cx, cy);
    return n;
}

void trims(char* s, int len) {
    int l = (int)std::strlen(s);
    if (l <= len || len < 3) return;
    std::memmove(s + 3, s + l - len + 3, len - 3 + 1);
    std::memcpy(s, "...", 3);
}

int criterr_isr(int code) {
    if (breakingoff) return 0;
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    const char* t = code >= 0 && code < ncriterr ? criterr_txt[code] : criterr_other;
    int len = (int)std::strlen(t);
    int b = len + 8 < 36 ? 36 : len + 8;
    // A record of its own: the handler can come while a dialog's window is
    // open in *w.
    window cw{};
    makewnd(&cw, (80 - b) / 2, 10, 9, b, " HARDWARE ERROR ", eframe, etext);
    scrstr(cw.ulc + 1 + (b - 1 - len) / 2, cw.ulr + 2, t);
    scrstr(cw.ulc + 5, cw.ulr + 4, "1  -  Ignore error");
    scrstr(cw.ulc + 5, cw.ulr + 5, "2  -  Repeat operation");
    scrstr(cw.ulc + 5, cw.ulr + 6, "3  -  break off RQ5TERM");
    int k;
    for (;;) {
        if (pc_stopped()) {
            k = '3';
            break;
        }
        k = getkey();
        if (k >= '1' && k <= '3') break;
        if (k == 0) idle(18);
    }
    delwnd(&cw);
    cursor(cx, cy);
    if (k == '3') {
        breakingoff = true;
        finish();
        breakingoff = false;
    }
    return k - '1';
}
