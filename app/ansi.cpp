// ansi.cpp - the ANSI escape interpreter: the CSI sequences that the remote
// end sends after ESC '[' (cursor moves, clearing, saved position, colours).
//
// The sequence is read from the port's queue one character at a time, each
// within 180 ticks. Whatever ends the parameter list early (a time-out, a
// sixth digit, an eleventh parameter, a private-mode '?') becomes the final
// character and matches no action; the characters not yet read stay in the
// queue for the writer. (No <cmath> here: y1 would clash with libm's.)
#include "kolvant.h"

namespace {

const int maxpar = 10;
const int maxdigits = 5;
const int chartime = 180;

int x1, y1;   // the position ESC[s saved, for ESC[u

// PC colour numbers in ANSI order: black red green yellow blue magenta cyan white.
const int pccolour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Next character of the sequence, 0 when none came in time.
int next() {
    unsigned char c;
    return v24getc(port, &c, chartime) ? c : 0;
}

// Reads the parameters into par; returns the final character and the count.
int readseq(int* par, int* n) {
    int c;
    *n = 0;
    do {
        int v = 0, digits = 0;
        for (;;) {
            c = next();
            if (c < '0' || c > '9' || digits == maxdigits) break;
            v = v * 10 + (c - '0');
            digits++;
        }
        par[(*n)++] = v > 32767 ? 32767 : v;   // a signed 16-bit parameter, saturated
    } while (c == ';' && *n < maxpar);
    return c;
}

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

void do_ansi(int at) {
    int par[maxpar] = {};
    int n;
    int fin = readseq(par, &n);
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
