// zmodem.cpp - the Zmodem entries of the transfer menus and the receive
// that starts by itself when a sender at the far end begins.
#include <cstring>

#include "kolvant.h"

int zmsend(const char* const* names, int n, const bhooks* h) { return v24sendzmodem(port, names, n, h); }
int zmrecv(const bhooks* h) { return v24rcvzmodem(port, h); }

namespace {

// What a sender puts first: ZPAD ZPAD ZDLE, a hex header, ZRQINIT.
const unsigned char startseq[6] = {'*', '*', 0x18, 'B', '0', '0'};
const int holdticks = 2;   // a beginning of it waits this long for the rest
int holding;
tim_ held;

}  // namespace

int zmstart() {
    unsigned char b[sizeof startseq];
    if (!zmodemauto || v24peek(port, 0, b, 1) != 1 || b[0] != '*') return holding = 0;
    int n = v24peek(port, 0, b, sizeof b);
    if (std::memcmp(b, startseq, n) != 0) return holding = 0;
    if (n < (int)sizeof b) {
        // the rest may be on its way; a '*' that stays alone is shown then
        if (!holding) timer(1, &held);
        holding = 1;
        timer(0, &held);
        if (held.tics >= holdticks) return holding = 0;
        idle(1);
        return 1;
    }
    holding = 0;
    v24skip(port, sizeof b);
    batchdownload("Zmodem", 1, zmrecv);
    return 1;
}

// How many of the n bytes at the head of the line may be shown at once: a
// '*' after the first may begin a start, which the next pass looks at.
int zmclear(const unsigned char* b, int n) {
    const void* s = zmodemauto && n > 1 ? std::memchr(b + 1, '*', n - 1) : nullptr;
    return s ? (int)((const unsigned char*)s - b) : n;
}
