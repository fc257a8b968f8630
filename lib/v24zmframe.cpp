// v24zmframe.cpp - ZMODEM's framing: hex, binary and 32-bit binary
// headers, CRC-16 and CRC-32 data subpackets, the escapes both ways, and
// the start and end of a transfer, for the receiver and the sender.
//
// The bytes come through a buffer of the module's own, filled with what
// waits in the driver's queue in one take; every wait is the driver's,
// cut into half seconds so that the abort poll is asked at least twice a
// second. The line is 8N1 during the transfer and its old format comes
// back on every way out.
#include <algorithm>
#include <cstring>

#include "v24zm.h"

namespace rq5::zm {

// ---- the state of the one transfer under way ----

int zport;
const bhooks* hk;
unsigned char hdr[4];
int hdr32;
int use32;
int errn;
bfile cur;

unsigned char inb[4096];
int ini, inn;
unsigned char data[rcvmax + 8];

namespace {

unsigned char out[2 * rcvmax + 64];

// Which bytes a sender escapes: 1 always, 2 a CR after '@' (as it would
// start a command of some networks).
unsigned char esc[256];
// Which received bytes leave the fast path: ZDLE and flow control.
unsigned char special[256];

const int flowctl[5] = {ZDLE, XON, XOFF, XON | 0x80, XOFF | 0x80};

}  // namespace

void setesc(int ctl) {
    std::memset(esc, 0, sizeof esc);
    for (int c : flowctl) esc[c] = 1;
    esc[0x0D] = esc[0x8D] = 2;
    if (ctl)
        for (int c = 0; c < 256; c++)
            if (!(c & 0x60)) esc[c] = 1;
    std::memset(special, 0, sizeof special);
    for (int c : flowctl) special[c] = 1;
}

// The port's device went away: the transfer ends as at an abort, with
// nothing sent, and its result says so.
bool gone;

int asked() {
    if (!gone && !v24lineup(zport)) gone = true;
    return gone || (hk && hk->abort && hk->abort());
}

void tell() {
    if (hk && hk->stat) hk->stat(&cur, errn);
}

// ---- receiving bytes ----

// A byte after a wait of at most `ticks`, the abort poll asked every slice.
[[gnu::noinline]] int refill(int ticks) {
    for (;;) {
        int k = v24qsize(zport);
        if (k > 0) {
            inn = v24getarray(zport, inb, std::min(k, (int)sizeof inb));
            ini = 0;
            if (inn > 0) return inb[ini++];
        }
        if (v24getc(zport, inb, std::min(ticks, slice))) {
            ini = inn = 1;
            return inb[0];
        }
        if (asked()) return ABORTED;
        ticks -= slice;
        if (ticks <= 0) return TIMEOUT;
    }
}

int pending() { return ini < inn || !v24qempty(zport); }

void unread() { ini--; }   // only straight after a byte from rawc

namespace {

// One byte of a binary header or a subpacket with the escapes undone: a
// subpacket's end comes as ENDMARK + its letter. Five CANs in a row are
// the far end's abort.
int zdlc(int ticks) {
    int c;
    for (;;) {
        c = rawc(ticks);
        if (c < 0) return c;
        if (!special[c]) return c;
        if (c == ZDLE) break;
        // flow control characters on the line are no data
    }
    for (int cans = 1;;) {
        c = rawc(ticks);
        if (c < 0) return c;
        switch (c) {
        case ZDLE:
            if (++cans == 5) return GOTCAN;
            continue;
        case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW: return ENDMARK + c;
        case ZRUB0: return 0x7F;
        case ZRUB1: return 0xFF;
        case XON: case XOFF: case XON | 0x80: case XOFF | 0x80: continue;
        }
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return GARBAGE;
    }
}

int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The rest of a header after ZPAD ZDLE and its kind letter.
int hdrbody(int kind, int ticks) {
    unsigned char b[9];
    int n = kind == ZBIN32 ? 9 : 7;
    if (kind == ZHEX) {
        for (int i = 0; i < 7; i++) {
            int h = rawc(ticks), l = h < 0 ? h : rawc(ticks);
            if (l < 0) return l;
            if (hexval(h) < 0 || hexval(l) < 0) return GARBAGE;
            b[i] = (unsigned char)(hexval(h) << 4 | hexval(l));
        }
        // the CR and LF after it, and a XON that came with them
        for (int want : {(int)'\r', (int)'\n', (int)XON}) {
            if (want == XON && !pending()) break;
            int c = rawc(1);
            if (c < 0) break;
            if ((c & 0x7F) != want) {
                unread();
                break;
            }
        }
    } else {
        for (int i = 0; i < n; i++) {
            int c = zdlc(ticks);
            if (c < 0) return c;
            if (c >= ENDMARK) return GARBAGE;
            b[i] = (unsigned char)c;
        }
    }
    if (kind == ZBIN32) {
        uint32_t r = blkcrc32(0xFFFFFFFFu, b, 9);
        if (r != 0xDEBB20E3u) return BADCRC;
    } else if (blkcrc(0, b, 7) != 0) {
        return BADCRC;
    }
    hdr32 = kind == ZBIN32;
    std::memcpy(hdr, b + 1, 4);
    return b[0] < NTYPES ? (int)b[0] : (int)GARBAGE;
}
}  // namespace

// The next header: its frame type, or TIMEOUT when `ticks` pass between two
// bytes or `limit` ticks in all, GARBAGE after that many other bytes,
// GOTCAN, ABORTED, BADCRC.
int gethdr(int ticks, int limit, long garbage) {
    tim_ t;
    timer(1, &t);
    int cans = 0, pads = 0, polled = 0;
    for (long seen = 0;; seen++) {
        int c = rawc(ticks);
        if (c < 0) return c;
        if (c == ZPAD) {
            pads = 1;
            cans = 0;
            continue;
        }
        if (c == ZDLE) {
            if (++cans == 5) return GOTCAN;
            if (pads) {
                int k = rawc(ticks);
                if (k < 0) return k;
                if (k == ZBIN || k == ZHEX || k == ZBIN32) return hdrbody(k, ticks);
                if (k == ZDLE) cans++;
                if (cans == 5) return GOTCAN;
            }
            pads = 0;
            continue;
        }
        pads = cans = 0;
        if (seen > garbage) return GARBAGE;
        // A line that never falls quiet (noise, a wrong speed) is no reason
        // to leave the abort unasked.
        if ((seen & 15) == 15) {
            timer(0, &t);
            if (t.tics >= limit) return TIMEOUT;
            if (t.tics - polled >= slice) {
                polled = t.tics;
                if (asked()) return ABORTED;
            }
        }
    }
}

long long hdrpos() {
    return (long long)hdr[0] | (long long)hdr[1] << 8 | (long long)hdr[2] << 16 | (long long)hdr[3] << 24;
}

// A data subpacket into `data`: its length, with *end its end letter.
int getdata(int* end, int ticks) {
    int n = 0;
    for (;;) {
        // the plain bytes that wait, in one run
        int lim = std::min(inn, ini + (rcvmax - n));
        while (ini < lim && !special[inb[ini]]) data[n++] = inb[ini++];
        int c = zdlc(ticks);
        if (c < 0) return c;
        if (c >= ENDMARK) {
            *end = c - ENDMARK;
            break;
        }
        if (n >= rcvmax) return GARBAGE;
        data[n++] = (unsigned char)c;
    }
    int k = hdr32 ? 4 : 2;
    unsigned char ck[4];
    for (int i = 0; i < k; i++) {
        int c = zdlc(ticks);
        if (c < 0) return c;
        if (c >= ENDMARK) return GARBAGE;
        ck[i] = (unsigned char)c;
    }
    if (hdr32) {
        uint32_t r = updcrc32(blkcrc32(0xFFFFFFFFu, data, n), *end);
        if (blkcrc32(r, ck, 4) != 0xDEBB20E3u) return BADCRC;
    } else {
        unsigned short r = updcrc(blkcrc(0, data, n), *end);
        if (blkcrc(r, ck, 2) != 0) return BADCRC;
    }
    return n;
}
// ---- sending ----

namespace {

int put(unsigned char* o, int c, int& last) {
    int n = 0;
    if (esc[c] && (esc[c] == 1 || (last & 0x7F) == '@')) {
        o[n++] = ZDLE;
        c ^= 0x40;
    }
    o[n++] = (unsigned char)c;
    last = c;
    return n;
}
}  // namespace

// A header in hex, as receivers send theirs and every end its first one.
void sendhex(int type, long long pos) {
    static const char digits[] = "0123456789abcdef";
    unsigned char b[7] = {(unsigned char)type};
    for (int i = 0; i < 4; i++) b[1 + i] = (unsigned char)(pos >> (8 * i));
    unsigned short crc = blkcrc(0, b, 5);
    b[5] = (unsigned char)(crc >> 8);
    b[6] = (unsigned char)crc;
    unsigned char o[24] = {ZPAD, ZPAD, ZDLE, ZHEX};
    int n = 4;
    for (unsigned char c : b) {
        o[n++] = (unsigned char)digits[c >> 4];
        o[n++] = (unsigned char)digits[c & 15];
    }
    o[n++] = '\r';
    o[n++] = '\n' | 0x80;
    if (type != ZFIN && type != ZACK) o[n++] = XON;
    v24sendarray(zport, o, n);
    pc_idle();   // an answer goes out now, not when the next wait comes
}

// A binary header, with CRC-32 when the receiver can check it.
void sendbin(int type, const unsigned char h[4]) {
    unsigned char b[5] = {(unsigned char)type, h[0], h[1], h[2], h[3]};
    unsigned char o[48] = {ZPAD, ZDLE, (unsigned char)(use32 ? (int)ZBIN32 : (int)ZBIN)};
    int n = 3, last = 0;
    for (unsigned char c : b) n += put(o + n, c, last);
    if (use32) {
        uint32_t crc = ~blkcrc32(0xFFFFFFFFu, b, 5);
        for (int i = 0; i < 4; i++) n += put(o + n, (crc >> (8 * i)) & 0xFF, last);
    } else {
        unsigned short crc = blkcrc(0, b, 5);
        n += put(o + n, crc >> 8, last);
        n += put(o + n, crc & 0xFF, last);
    }
    v24sendarray(zport, o, n);
}

void sendpos(int type, long long pos) {
    unsigned char h[4];
    for (int i = 0; i < 4; i++) h[i] = (unsigned char)(pos >> (8 * i));
    sendbin(type, h);
}

// A data subpacket of n bytes ended by `end`.
void senddata(const unsigned char* p, int n, int end) {
    unsigned char* o = out;
    int last = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = p[i];
        if (esc[c] && (esc[c] == 1 || (last & 0x7F) == '@')) {
            *o++ = ZDLE;
            c ^= 0x40;
        }
        *o++ = (unsigned char)c;
        last = (int)c;
    }
    *o++ = ZDLE;
    *o++ = (unsigned char)end;
    last = end;
    if (use32) {
        uint32_t crc = ~updcrc32(blkcrc32(0xFFFFFFFFu, p, n), end);
        for (int i = 0; i < 4; i++) o += put(o, (crc >> (8 * i)) & 0xFF, last);
    } else {
        unsigned short crc = updcrc(blkcrc(0, p, n), end);
        o += put(o, crc >> 8, last);
        o += put(o, crc & 0xFF, last);
    }
    v24sendarray(zport, out, (int)(o - out));
}

// The abort: eight CANs, and backspaces over them for a far end that
// shows them.
void cancel() {
    if (gone) return;
    static const unsigned char can[16] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, 8, 8, 8, 8, 8, 8, 8, 8};
    v24sendarray(zport, can, sizeof can);
}

// The receiver's abort: a sender held up by a full line reads no CANs, so
// what it still sends is dropped until the line is quiet (two seconds at
// the most), and the CANs go once more.
void hangup() {
    if (gone) return;
    cancel();
    tim_ t;
    timer(1, &t);
    unsigned char c;
    ini = inn = 0;
    while (v24getc(zport, &c, 9) && (timer(0, &t), t.tics < 36)) {
    }
    cancel();
}

linefmt begin(int port, const bhooks* h) {
    zport = port & 3;
    hk = h;
    gone = false;
    errn = 0;
    ini = inn = 0;
    use32 = hdr32 = 0;
    setesc(0);
    cur = bfile{};
    linefmt l;
    v24getcom(zport, &l.speed, &l.dbits, &l.parity, &l.stopbits);
    v24setcom(zport, l.speed, 8, 0, 1);
    return l;
}

int leave(const linefmt& l, int result) {
    pc_idle();   // what is left to send goes out in the line format it was made for
    v24setcom(zport, l.speed, l.dbits, l.parity, l.stopbits);
    return gone && result != 0 ? 5 : result;
}
}  // namespace rq5::zm
