// ansi.cpp - the ANSI escape interpreter: the CSI sequences that the remote
// end sends after ESC '[' (cursor moves, clearing, saved position, colours).
//
// The sequences are read by the parser of seq.cpp under the ANSI rules, a
// byte at a time as the bytes come: nothing waits for the rest of one.
// Whatever ends the parameter list early (a sixth digit, an eleventh
// parameter, a private-mode '?') becomes the final character and matches
// no action; the bytes after it are text for the writer. A sequence that
// gets no byte for 180 ticks is dropped by the main loop's deadline.
// Received bytes and the terminal's own (the echo of typed keys) each have
// a parser, so that a typed ESC never takes a received byte.
// (No <cmath> here: y1 would clash with libm's.)
#include "seq.h"

seqparser ansirx, ansilocal;

namespace {

int x1, y1;   // the position ESC[s saved, for ESC[u

// PC colour numbers in ANSI order: black red green yellow blue magenta cyan white.
const int pccolour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// SGR: each parameter in turn changes the received-text colour.
void sgr(const int* par, int n) {
    for (int i = 0; i < n; i++) {
        int p = par[i];
        if (p == 0)
            crecv = cnormal;
        else if (p == 1)
            crecv |= 0x08;
        else if (p == 5) {
            if (crecv < 0x80) crecv += 0x80;
        } else if (p == 7)
            crecv = 0x70;
        else if (p == 8)
            crecv = 0x00;
        else if (p >= 30 && p <= 37)
            crecv = (crecv & 0xF8) | pccolour[p - 30];
        else if (p >= 40 && p <= 47)
            crecv = (crecv & 0x8F) | pccolour[p - 40] << 4;
    }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void do_ansi(const seqparser* sq, int fin, int at) {
    int par[seqmaxpar];
    int n = sq->npar + 1;
    for (int i = 0; i < seqmaxpar; i++) par[i] = i < n ? sq->par[i] : 0;
    if (fin != 'm') {
        if (par[0] == 0) par[0] = 1;
        if (par[1] == 0) par[1] = 1;
    }
    int p1 = par[0], p2 = par[1];
    switch (fin) {
    case 'A': y -= p1; break;                 // CUU: cursor up
    case 'B': y += p1; break;                 // CUD: cursor down
    case 'C': x += p1; break;                 // CUF: cursor forward
    case 'D': x -= p1; break;                 // CUB: cursor back
    case 'H':                                 // CUP: cursor position
    case 'f':                                 // HVP: the same
        y = p1 - 1;
        x = p2 - 1;
        break;
    case 'J':                                 // ED: only the whole area
        if (p1 == 2) clrscr();
        break;
    case 'K':                                 // EL: always to the end of the row
        for (int i = x; i < 80; i++) scrca(i, y, at, ' ');
        break;
    case 's': x1 = x, y1 = y; break;          // save cursor
    case 'u': x = x1, y = y1; break;          // restore cursor
    case 'm': sgr(par, n); break;             // SGR: colours
    }
    x = clamp(x, 0, 79);
    y = clamp(y, 0, 23);
}

long ansi_due() {
    long a = seqdue(&ansirx, &ansirules), b = seqdue(&ansilocal, &ansirules);
    return a < 0 ? b : b < 0 || a < b ? a : b;
}

void ansi_expire() {
    seqexpire(&ansirx, &ansirules);
    seqexpire(&ansilocal, &ansirules);
}
