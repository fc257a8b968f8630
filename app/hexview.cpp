// hexview.cpp - the hex view: every byte received and sent, 16 to a row as
// hexdump -C shows them, with the printable characters beside them.
//
//   00000000  48 65 6c 6c 6f 0d 0a 41  54 0d 0a 4f 4b 0d 0a 00  |Hello..AT..OK...|
//
// Sent bytes are in the send colour. A row holds the bytes of one direction,
// and a pause on the line longer than hexgap starts a new one, so that a
// request and its answer stand apart. With time stamps on, a row begins
// with the time of its first byte instead of the offset.
//
// Neither the ANSI nor the VT interpreter sees the bytes; the usage log and the
// printer get what they would get from the text view (hexlogged).
#include "kolvant.h"

namespace {

// Where a row's parts go: the first byte's column, the extra blank after
// the eighth byte, the column of the bar before the characters.
struct layout {
    int hex, mid, bar;
};
const layout offsetrow = {10, 1, 60};
const layout stamprow = {13, 0, 61};

const char hexdigit[] = "0123456789abcdef";

int n = -1;         // bytes in the row; -1: no row yet
int dir;            // the row's direction: 0 received, 1 sent
uint64_t last;      // when the last byte came, ms
uint32_t offset;    // bytes shown since the view went on
layout lay = offsetrow;
int rowx, rowy;     // where the cursor was left: moved by anything else, a new row

// The writer's state for the log: text (0), after ESC (1), in ESC [ (2).
int logstate, digits, params;

inline void put(int col, int attr, int c) { pc_vram[y * 80 + col] = (uint16_t)(attr << 8 | c); }

void newline() {
    x = 0;
    int lf = 10;
    writec(&lf, crecv);
}

void newrow(int d) {
    if (n >= 0 || x != 0) newline();
    for (int c = 0; c < 80; c++) put(c, cnormal, ' ');
    lay = stamps ? stamprow : offsetrow;
    if (stamps) {
        char s[32];
        stamptext(s, 0, nullptr);
        for (int i = 0; s[i]; i++) put(i, cstat, s[i]);
    } else {
        for (int i = 0; i < 8; i++) put(i, cnormal, hexdigit[offset >> (28 - 4 * i) & 15]);
    }
    put(lay.bar, cnormal, '|');
    n = 0;
    dir = d;
}

}  // namespace

int hexgapsetting(const char* v, long* gap) {
    long ms = 0;
    if (!*v) return -1;
    for (const char* p = v; *p; p++) {
        if (*p < '0' || *p > '9' || ms > 3600000) return -1;
        ms = ms * 10 + (*p - '0');
    }
    *gap = ms;
    return 0;
}

void hexsw() {
    if (hexview && n >= 0) newline();
    hexview = 1 - hexview;
    // The view is drawn on the ANSI screen: in VT mode it takes that screen
    // for its time, and gives the VT screen back as it was.
    static int fromvt;
    if (hexview && vtmode) {
        fromvt = 1;
        vt_switch(0);
    } else if (!hexview && fromvt) {
        fromvt = 0;
        vt_resume();
    }
    n = -1;
    offset = 0;
    viewset();
}

void hexbyte(int b, int d, uint64_t now) {
    if (n >= 0 && (x != rowx || y != rowy)) n = -1;   // the screen was cleared or written
    if (n < 0 || n == 16 || d != dir || (hexgap > 0 && now - last > (uint64_t)hexgap)) newrow(d);
    last = now;
    int at = d ? csend : crecv;
    int col = lay.hex + 3 * n + (n >= 8 ? lay.mid : 0);
    put(col, at, hexdigit[b >> 4 & 15]);
    put(col + 1, at, hexdigit[b & 15]);
    put(lay.bar + 1 + n, at, b >= 32 && b < 127 ? b : '.');
    put(lay.bar + 2 + n, cnormal, '|');
    n++;
    offset++;
    x = rowx = col + 3;
    rowy = y;
    cursor(x, y);
}

void hexsends(const char* s) {
    uint64_t now = pc_msecs();
    while (*s) hexbyte((unsigned char)*s++, 1, now);
}

// As the writer and the ANSI interpreter take them: NUL, BEL, BS and FF
// are not logged, nor ESC with the byte after it, nor ESC [ with its
// parameters (five digits each, ten at most) and its final character.
int hexlogged(int c) {
    switch (logstate) {
    case 1:
        logstate = c == '[' ? 2 : 0;
        digits = params = 0;
        return 0;
    case 2:
        if (c >= '0' && c <= '9' && digits < 5) {
            digits++;
            return 0;
        }
        params++;
        digits = 0;
        if (c != ';' || params == 10) logstate = 0;
        return 0;
    }
    if (c == 27) {
        logstate = 1;
        return 0;
    }
    return c != 0 && c != 7 && c != 8 && c != 12;
}
