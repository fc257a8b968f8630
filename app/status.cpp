// status.cpp - the status line and the connection clock.
//
// Row 24 keeps the attribute laid down at start-up: the fields write
// characters only, and only "Offline" brings its attribute along. Each
// field has a blank on either side, so that none runs into the next.
#include <cstdio>

#include "kolvant.h"

namespace {

// A switch field: its text while the switch is on; blanks of its width
// while it is off.
struct swfield {
    int col;
    const int* sw;
    const char* on;
    const char* off;
};
const swfield swfields[] = {
    {24, &hexview, "HEX", "   "},
    {28, &echo, "Echo", "    "},
    {33, &vtmode, "VT", "  "},
    {36, &autolf, "AutoLF", "      "},
    {43, &stamps, "TS", "  "},
    {46, &dsave, "Usage Log on", "            "},
    {59, &hardcpy, "Print", "     "},
};
const int clockcol = 65;

// The state shown while there is no carrier: a line that cannot tell DCD
// (a pty, an adapter without the pin, or --no-dcd) is online while it is
// open. 1 online, 0 offline.
int linestate() { return (opts.nodcd || !pc_portdcd(port)) && pc_portup(port); }
int shownstate = -1;

void showstate() {
    shownstate = linestate();
    scrstra(72, 24, cstat, shownstate ? "Online " : "Offline");
}

char parityletter(int p) { return p >= 0 && p <= 4 ? "NEOMS"[p] : '?'; }

}  // namespace

void showmdmstat() {
    for (const swfield& f : swfields) scrstr(f.col, 24, *f.sw ? f.on : f.off);
    // The speed right-aligned to column 18: five digits stand where they
    // always stood, six in full, more in millions ("12.3M").
    char s[16];
    if (speed > 999999)
        std::snprintf(s, sizeof s, "%5.3gM", speed / 1e6);
    else
        std::snprintf(s, sizeof s, "%6ld", speed);
    scrstr(13, 24, s);
    scrchar(20, 24, '0' + dbits);
    scrchar(21, 24, parityletter(parity));
    scrchar(22, 24, '0' + stopbits);
    if (!online) showstate();
    // The help hint gives way to the plot view, a running script and the
    // shared line's clients; the scrollback view has the place while back.
    char a[24] = "Alt-H:Help";
    int clients = pc_shareclients();
    if (plotview)
        std::snprintf(a, sizeof a, "PLOT%s", plotpaused ? " pause" : "");
    else if (script_running() && clients >= 0)
        std::snprintf(a, sizeof a, "SCRIPT+%d", clients);
    else if (script_running())
        std::snprintf(a, sizeof a, "SCRIPT");
    else if (clients >= 0)
        std::snprintf(a, sizeof a, "Clients:%d", clients);
    std::snprintf(s, sizeof s, "%-10.10s", a);
    if (!sbback) scrstr(1, 24, s);
    statflag = 0;
}

// Gives way to reception: whenever a byte waits, the main loop gets it first
// and the clock catches up on a later idle pass.
void showtime() {
    int hour, min;
    pc_clock(&hour, &min);
    if (v24qsize(port)) return;
    // This runs on every block of a transfer: no formatted print but when
    // the minutes online change.
    char s[6] = {(char)('0' + hour / 10), (char)('0' + hour % 10), ':', (char)('0' + min / 10),
                 (char)('0' + min % 10), 0};
    if (v24qsize(port)) return;
    scrstr(clockcol, 24, s);
    if (!online && linestate() != shownstate) showstate();
    if (v24qsize(port) || !online) return;
    timer(0, &con_t);
    // The whole elapsed count, not the 16-bit tics, so that the minutes go
    // on past the first hour.
    int mins = (int)((con_t.stop - con_t.start) / 18 / 60);
    static char m[16];
    static int mshown = -1;
    if (mins != mshown) {
        std::snprintf(m, sizeof m, "%3d min ", mins);
        mshown = mins;
    }
    scrstr(71, 24, m);
}
