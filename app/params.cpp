// params.cpp - the communication parameters dialog: speed, data bits,
// parity, stop bits and the port.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

// The rows of the dialog: label, its length, the text and the width of the
// choice area from column 24.
struct row {
    const char* text;
    int label;
    int area;
};
const int nrows = 6;
const row rowtab[nrows] = {
    {"Baudrate          300  1200  2400  4800  9600  19200", 8, 44},
    {"Databits          8                7", 8, 18},
    {"Parity            None             Even         Odd", 6, 34},
    {"Stopbits          1                2", 8, 18},
    {"Ser Interface     COM1:     COM2:     COM3:     COM4:", 13, 35},
    {"Flow control      None             RTS/CTS      XON/XOFF", 12, 38},
};

// A choice's word on its row: the value, its column and its length.
struct mark {
    long value;
    int col, len;
};
// After 19200 the fast speeds, one at a time in the field at column 60.
const int fastcol = 60;
const mark speeds[12] = {{300, 24, 3},     {1200, 29, 4},    {2400, 35, 4},    {4800, 41, 4},
                         {9600, 47, 4},    {19200, 53, 5},   {38400, 60, 5},   {57600, 60, 5},
                         {115200, 60, 6},  {230400, 60, 6},  {460800, 60, 6},  {921600, 60, 6}};
const mark parities[3] = {{0, 24, 4}, {1, 41, 4}, {2, 54, 3}};
const mark ports[4] = {{0, 24, 5}, {1, 34, 5}, {2, 44, 5}, {3, 54, 5}};
const mark flows[3] = {{0, 24, 4}, {1, 41, 7}, {2, 54, 8}};

long nspeed;
int ndbits, nparity, nstopbits, nport, nflow;

// Index of `v` in a choice table, -1 when it is none of them.
int find(const mark* m, int count, long v) {
    for (int i = 0; i < count; i++)
        if (m[i].value == v) return i;
    return -1;
}

void markin(const mark* m, int count, long v, int sel) {
    int i = find(m, count, v);
    if (i >= 0) fieldattr(w->ulc + m[i].col, w->ulr + 4 + 2 * sel, m[i].len, cnormal);
}

void markall() {
    int c0 = w->ulc, r0 = w->ulr;
    // A speed beyond 19200 is shown in the fast field, marked when it is
    // one of the row's choices.
    if (nspeed > 19200)
        scrnum(c0 + fastcol, r0 + 4, nspeed, 8);
    else
        scrstr(c0 + fastcol, r0 + 4, "        ");
    markin(speeds, 12, nspeed, 0);
    fieldattr(c0 + (ndbits == 8 ? 24 : 41), r0 + 6, 1, cnormal);
    markin(parities, 3, nparity, 2);
    fieldattr(c0 + (nstopbits == 1 ? 24 : 41), r0 + 10, 1, cnormal);
    markin(ports, 4, nport, 4);
    markin(flows, 3, nflow, 5);
}

// The next or previous (step 1 or -1) of a cycle of `count` choices.
long cycle(const mark* m, int count, long v, int step) {
    int i = find(m, count, v);
    if (i < 0) return v;
    return m[(i + step + count) % count].value;
}

void change(int sel, int step) {
    switch (sel) {
    case 0: nspeed = cycle(speeds, 12, nspeed, step); break;
    case 1: ndbits = ndbits == 8 ? 7 : 8; break;
    case 2: nparity = (int)cycle(parities, 3, nparity, step); break;
    case 3: nstopbits = nstopbits == 1 ? 2 : 1; break;
    case 4: nport = (int)cycle(ports, 4, nport, step); break;
    case 5: nflow = (int)cycle(flows, 3, nflow, step); break;
    }
    fieldattr(w->ulc + 24, w->ulr + 4 + 2 * sel, rowtab[sel].area, wtext);
}

// The settings as the dialog left them, the receive side moved along
// when the port changed.
void apply() {
    speed = nspeed;
    dbits = ndbits;
    parity = nparity;
    stopbits = nstopbits;
    if (nport != port) {
        if (flow) v24setflow(port, 0);
        v24clintr(port);
        v24setcom(port, savspeed, savdbits, savparity, savstopbits);
        s1(port, 0);
        v24getcom(nport, &savspeed, &savdbits, &savparity, &savstopbits);
        port = nport;
        v24setintr(port);
        s1(port, 1);
        flow = -1;   // the new port has none of it yet
    }
    v24setcom(port, speed, dbits, parity, stopbits);
    keptspeed();
    if (nflow != flow) v24setflow(port, nflow);
    flow = nflow;
}

// The keys of the dialog, on its last row; the arrows are CP437's.
const char hint[] = "\x18\x19 Row  \x1b\x1a Value  CR Accept  Esc Abort  S Save to profile";

int waitkey() {
    int k;
    while ((k = getkey()) == 0 && !pc_stopped()) {
        showtime();
        idle(18);
    }
    return k;
}

// The dialog's values into the profile in use, after a question on the
// last row; what became of them stays there until the next key.
void save() {
    int c0 = w->ulc, r0 = w->ulr;
    char t[64];
    std::snprintf(t, sizeof t, "Save these in profile [%.12s]?  CR = Yes, Esc = No", cfgprofile());
    fieldstra(c0 + 6, r0 + 16, 62, wtext, t);
    int k;
    while ((k = waitkey()) != K_ENTER && k != K_ESC && k) {
    }
    if (k != K_ENTER) {
        fieldstra(c0 + 6, r0 + 16, 62, wtext, hint);
        return;
    }
    char err[100];
    if (cfgsave(nspeed, ndbits, nparity, nstopbits, nport, nflow, err, sizeof err) == 0) {
        std::snprintf(t, sizeof t, "Saved in [%.16s]: ", cfgprofile());
        fieldstra(c0 + 6, r0 + 16, 62, wtext, t);
        scrname(c0 + 6 + (int)std::strlen(t), r0 + 16, cfgfilename(), 30);
    } else {
        std::snprintf(t, sizeof t, "Not saved: %.50s", err);
        fieldstra(c0 + 6, r0 + 16, 62, wtext, t);
    }
}

}  // namespace

void setparams() {
    nspeed = speed;
    ndbits = dbits;
    nparity = parity;
    nstopbits = stopbits;
    nport = port;
    nflow = flow;
    int sel = 0;
    wherexy(&x, &y);
    cursor(0, 25);
    makewnd(w, 5, 3, 18, 70, "", wframe, wtext);
    int c0 = w->ulc, r0 = w->ulr;
    scrstr(c0 + 25, r0 + 2, "--- Comm Parameters ---");
    for (int i = 0; i < nrows; i++) scrstr(c0 + 6, r0 + 4 + 2 * i, rowtab[i].text);
    scrstr(c0 + 6, r0 + 16, hint);
    int k;
    bool told = false;   // the last row tells what a save did
    do {
        markall();
        fieldattr(c0 + 6, r0 + 4 + 2 * sel, rowtab[sel].label, whi);
        k = getkey();
        if (k && told) {
            fieldstra(c0 + 6, r0 + 16, 62, wtext, hint);
            told = false;
        }
        switch (k) {
        case 0:
            showtime();
            idle(18);
            break;
        case K_RIGHT: change(sel, 1); break;
        case K_LEFT: change(sel, -1); break;
        case K_UP:
        case K_DOWN:
            fieldattr(c0 + 6, r0 + 4 + 2 * sel, 14, wtext);
            sel = (sel + (k == K_UP ? nrows - 1 : 1)) % nrows;
            break;
        case 's':
        case 'S':
            save();
            told = true;
            break;
        }
    } while (k != K_ENTER && k != K_ESC);
    if (k == K_ENTER) apply();
    delwnd(w);
    cursor(x, y);
}
