// v24zmds.cpp - ZMODEM sender and receiver: hex, binary and 32-bit binary
// headers, CRC-16 and CRC-32 data subpackets, streaming with recovery at
// the position the receiver asks for, resume, skip, several files.
//
// Both ends are a table each: for every state, what each frame type does.
// The bytes come through a buffer of the module's own, filled with what
// waits in the driver's queue in one take; every wait is the driver's,
// cut into half seconds so that the abort poll is asked at least twice a
// second. The line is 8N1 during the transfer and its old format comes
// back on every way out.
#include <algorithm>
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

// ---- the protocol's characters and frame types ----

enum { ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C', XON = 0x11, XOFF = 0x13 };
enum { ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm' };
enum {
    ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF, ZFERR, ZCRC,
    ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR, NTYPES
};
// ZRINIT's capabilities (ZF0) and ZSINIT's requests
enum { CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40, TESCCTL = 0x40 };
enum { ZCBIN = 1, ZCRESUM = 3 };   // ZFILE's conversion (ZF0)
// Header bytes: a position is ZP0..ZP3 (low byte first), flags ZF3..ZF0.
enum { ZF0 = 3, ZF1 = 2 };
// What the readers give instead of a byte or a frame type.
enum { TIMEOUT = -1, BADCRC = -2, GARBAGE = -3, GOTCAN = -4, ABORTED = -5, NONE = -6 };
// A data subpacket's end as the byte reader gives it, apart from data bytes.
const int ENDMARK = 0x100;

const int slice = 9;          // ticks of one wait between two abort polls
const int hdrwait = 182;      // ticks a header may take before it is asked for again
// The answer to ZEOF is waited for longer than a receiver waits for data:
// one whose ZRPOS was lost then asks again before the ZEOF comes again,
// which would have started its wait anew.
const int eofwait = hdrwait * 3 / 2;
const int maxerr = 20;        // errors in a row before giving up
const int sendlen = 1024;     // bytes in a data subpacket sent on a clean line
const int minlen = 64;        // ... and after errors, at the least
const int rcvmax = 8192;      // the longest subpacket taken
const long minwin = 4096;     // bytes sent ahead of the receiver's last answer, at the least
const long maxwin = 1L << 20; // ... at the most

// ---- the module's state: one transfer at a time ----

int zport;
const bhooks* hk;
unsigned char hdr[4];         // the last header's position or flags
int hdr32;                    // the last header was 32-bit binary: its data has CRC-32
int use32;                    // the headers and data this end sends have CRC-32
int errn;
bfile cur;

unsigned char inb[4096];      // bytes taken from the queue, not yet read
int ini, inn;
unsigned char data[rcvmax + 8];
unsigned char out[2 * rcvmax + 64];

// Which bytes a sender escapes: 1 always, 2 a CR after '@' (as it would
// start a command of some networks).
unsigned char esc[256];
// Which received bytes leave the fast path: ZDLE and flow control.
unsigned char special[256];

const int flowctl[5] = {ZDLE, XON, XOFF, XON | 0x80, XOFF | 0x80};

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

struct linefmt {
    long speed;
    int dbits, parity, stopbits;
};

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

inline int rawc(int ticks) { return ini < inn ? inb[ini++] : refill(ticks); }

int pending() { return ini < inn || !v24qempty(zport); }

void unread() { ini--; }   // only straight after a byte from rawc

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

// ---- the receiver ----

// Receiver states: waiting for a file (after ZRINIT), in a file (after
// ZRPOS), done.
enum { RINIT, RFILE, RDONE };

struct rcv {
    int state;
    FILE* fp;
    long long pos;       // bytes of the file received
    int result;
    int answered;        // the last answer: resend it on a time-out
};
rcv r;

// Parses ZFILE's subpacket: the name, then size, mtime (octal), mode,
// serial, files left, bytes left.
void fileinfo(int n) {
    cur = bfile{};
    data[n] = 0;
    std::snprintf(cur.name, sizeof cur.name, "%.*s", (int)sizeof cur.name - 1, (const char*)data);
    const char* p = (const char*)data + std::strlen((const char*)data) + 1;
    const char* e = (const char*)data + n;
    long long v[6] = {-1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6 && p < e; i++) {
        while (p < e && *p == ' ') p++;
        if (p >= e || *p < '0' || *p > '9') break;
        int base = i == 1 || i == 2 || i == 3 ? 8 : 10;
        long long x = 0;
        for (; p < e && *p >= '0' && *p < '0' + base && *p <= '9'; p++) x = x * base + (*p - '0');
        v[i] = x;
    }
    cur.size = v[0];
    cur.mtime = v[1];
    cur.count = (int)std::min(v[4], 1000000LL);   // files left, this one among them
}

int nextindex;

void askpos() {
    sendhex(ZRPOS, r.pos);
    r.answered = ZRPOS;
}

void rinit() {
    // full duplex, can hear while writing, checks CRC-32; no buffer limit
    sendhex(ZRINIT, (long long)(CANFDX | CANOVIO | CANFC32) << 24);
    r.answered = ZRINIT;
}

int fail(int result) {
    if (r.fp) hk->close(r.fp, &cur, 0);
    r.fp = nullptr;
    r.result = result;
    r.state = RDONE;
    return result;
}

void onrqinit() { rinit(); }

// A sender that starts again while a file is open was cut off: the file
// ends as failed, and the new start is answered.
void onrestart() {
    hk->close(r.fp, &cur, 0);
    r.fp = nullptr;
    r.state = RINIT;
    rinit();
}

void onsinit() {
    int e, n = getdata(&e, hdrwait);
    if (n < 0) {
        sendhex(ZNAK, 0);
        return;
    }
    setesc(hdr[ZF0] & TESCCTL);
    sendhex(ZACK, 1);
}

void onfile() {
    int e, n = getdata(&e, hdrwait);
    if (n < 0) {
        sendhex(ZNAK, 0);
        return;
    }
    if (r.state == RFILE) {   // the sender did not hear the ZRPOS
        askpos();
        return;
    }
    fileinfo(n);
    cur.index = ++nextindex;
    if (cur.count) cur.count += cur.index - 1;
    long long resume = 1;
    r.fp = hk->open(&cur, &resume);
    if (!r.fp) {
        sendhex(ZSKIP, 0);
        r.answered = ZSKIP;
        return;
    }
    r.pos = cur.done = resume > 0 ? resume : 0;
    r.state = RFILE;
    errn = 0;
    tell();
    askpos();
}

// Subpackets until one ends the frame or fails.
void ondata() {
    // Ahead: sent before the sender heard the last ZRPOS, which brings it
    // back. Behind (a ZRPOS answered twice, a sender's time-out): it does
    // not come forward by itself.
    if (hdrpos() > r.pos) return;
    if (hdrpos() < r.pos) {
        askpos();
        return;
    }
    for (;;) {
        int e, n = getdata(&e, hdrwait);
        if (n == GOTCAN || n == ABORTED) {
            fail(2);
            if (n == ABORTED) hangup();
            return;
        }
        if (n < 0) {
            errn++;
            tell();
            if (errn >= maxerr) {
                cancel();
                fail(2);
                return;
            }
            askpos();
            return;
        }
        if (n && pc_fwrite(data, 1, n, r.fp) != (size_t)n) {
            sendhex(ZFERR, 0);
            cancel();
            fail(4);
            return;
        }
        r.pos += n;
        cur.done = r.pos;
        errn = 0;
        tell();
        if (asked()) {
            hangup();
            fail(2);
            return;
        }
        if (e == ZCRCQ || e == ZCRCW) sendhex(ZACK, r.pos);
        if (e == ZCRCW || e == ZCRCE) return;
    }
}

void oneof() {
    if (r.state != RFILE) {   // the sender did not hear the ZRINIT
        rinit();
        return;
    }
    if (hdrpos() != r.pos) return;   // ahead of data that was lost: the ZRPOS will come
    cur.size = r.pos;
    FILE* fp = r.fp;
    r.fp = nullptr;
    r.state = RINIT;
    if (hk->close(fp, &cur, 1) != 0) {
        sendhex(ZFERR, 0);
        cancel();
        fail(4);
        return;
    }
    rinit();
}

void onfin() {
    if (r.fp) fail(2);
    sendhex(ZFIN, 0);
    // the sender's "OO"; nothing more is waited for
    for (int i = 0; i < 2; i++)
        if (rawc(18) != 'O') break;
    if (r.state != RDONE) r.result = 0;
    r.state = RDONE;
}

void onfreecnt() {
    long long f = pc_freespace(0);
    sendhex(ZACK, f < 0 ? 0 : std::min(f, 0xFFFFFFFFLL));
}

// A command from the far end is never run.
void oncommand() {
    int e;
    getdata(&e, hdrwait);
    sendhex(ZCOMPL, 1);
}

void oncan() { fail(2); }

// Frames the receiver is not waiting for are answered by the last answer.
void onother() {
    if (r.answered == ZRPOS)
        askpos();
    else
        rinit();
}
void ignore() {}

struct rrow {
    int type;
    void (*init)();   // while waiting for a file
    void (*file)();   // while in a file
};
const rrow rtab[] = {
    //  frame       waiting for a file  in a file
    {ZRQINIT,    onrqinit,  onrestart},
    {ZSINIT,     onsinit,   onsinit},
    {ZFILE,      onfile,    onfile},
    {ZDATA,      ignore,    ondata},
    {ZEOF,       oneof,     oneof},
    {ZFIN,       onfin,     onfin},
    {ZFREECNT,   onfreecnt, onfreecnt},
    {ZCOMMAND,   oncommand, oncommand},
    {ZCAN,       oncan,     oncan},
    {ZABORT,     oncan,     oncan},
    {ZNAK,       onother,   onother},
};

// ---- the sender ----

struct snd {
    FILE* fp;
    long long pos;       // where the next subpacket starts
    long long acked;     // the receiver's last known position
    long long asked;     // where the last answer was asked for (ZCRCQ)
    long window;         // bytes sent ahead of acked at the most
    int len;             // subpacket length now
    int good;            // subpackets since the last error
    int bufsize;         // the receiver's buffer, 0: any
    int stream;          // the receiver can take a stream
    tim_ clock;          // since the rate was last measured
    long long mark;      // acked then
    long long errpos;    // where the last error was
    bool rated;          // the window has followed a measured rate
};
snd s;

// Answers while a file streams: a header whose type is returned, or NONE.
int heard() {
    while (pending()) {
        int c = rawc(0);
        if (c == ZPAD || c == ZDLE) {
            unread();
            return gethdr(hdrwait, hdrwait, 64);
        }
    }
    return NONE;
}

int readat(long long pos) {
    if (std::fseek(s.fp, (long)pos, SEEK_SET) != 0) return -1;
    s.pos = pos;
    return 0;
}

// The receiver has the file up to pos. The window follows the rate at
// which it takes bytes: a quarter of a second of them, so that little is
// on its way when an error makes it all come again. Until the rate is
// known, each answer that comes within a tick or two doubles the window: a
// fast line is not held to the first window for the quarter second that
// the rate takes to show. At 115200 bits a second and below, no answer to
// the first ask comes that soon.
void ackedto(long long pos) {
    if (pos <= s.acked) return;
    s.acked = pos;
    errn = 0;
    timer(0, &s.clock);
    if (s.clock.tics >= 4) {
        long long rate = (s.acked - s.mark) * 18 / s.clock.tics;
        s.window = (long)std::clamp(rate / 4, (long long)minwin, (long long)maxwin);
        s.mark = s.acked;
        s.rated = true;
        timer(1, &s.clock);
    } else if (!s.rated && s.clock.tics < 2) {
        s.window = std::min(s.window * 2, maxwin);
    }
}

// Goes back to where the receiver asks; an open frame ends first.
void goback(long long pos, bool open) {
    if (open) senddata(data, 0, ZCRCE);
    if (pos > s.errpos) errn = 0;   // errors count in a row at one place
    s.errpos = pos;
    errn++;
    s.good = 0;
    s.len = std::max(minlen, s.len / 2);
    if (pos <= s.pos) readat(pos);
    s.acked = s.asked = pos;
    cur.done = s.pos;
    tell();
    sendpos(ZDATA, s.pos);
}

// Sends a file from s.pos to its end; 0 done, 1 skipped, 2 cancelled or
// given up, -1 aborted here. A stream of ZCRCG subpackets, with a ZCRCQ
// where an answer is wanted; a receiver that cannot take a stream, or
// whose buffer is full, gets a ZCRCW and its ZACK is waited for.
int sendfile() {
    sendpos(ZDATA, s.pos);
    s.acked = s.asked = s.mark = s.pos;
    timer(1, &s.clock);
    for (;;) {
        int n = (int)pc_fread(data, 1, s.len, s.fp);
        if (n < s.len && std::ferror(s.fp)) return 2;
        bool last = n < s.len;
        bool stop = !last && (!s.stream || (s.bufsize && s.pos + n - s.acked >= s.bufsize - s.len));
        bool ask = !last && !stop && s.pos + n - s.asked >= s.window / 4;
        int e = last ? ZCRCE : stop ? ZCRCW : ask ? ZCRCQ : ZCRCG;
        senddata(data, n, e);
        s.pos += n;
        if (ask) s.asked = s.pos;
        cur.done = s.pos;
        if (++s.good >= 32 && s.len < sendlen) {
            s.len *= 2;
            s.good = 0;
        }
        tell();
        if (asked()) return -1;
        if (last) return 0;
        // answers that came, and while the window is full or the frame
        // ended, the answer waited for
        for (;;) {
            bool wait = stop || s.pos - s.acked >= s.window;
            int t = wait ? gethdr(hdrwait, hdrwait, 4096) : heard();
            if (t == ZACK) {
                ackedto(hdrpos());
                if (stop && s.acked < s.pos) continue;
                if (stop) sendpos(ZDATA, s.pos);
                if (!stop && s.pos - s.acked >= s.window) continue;
            } else if (t == ZRPOS) {
                goback(hdrpos(), !stop);
            } else if (t == ZSKIP) {
                return 1;
            } else if (t == GOTCAN || t == ZCAN || t == ZABORT || t == ZFERR) {
                return 2;
            } else if (t == ABORTED) {
                return -1;
            } else if (wait) {
                if (++errn >= maxerr) return 2;
                goback(s.acked, !stop);
            }
            break;
        }
    }
}

// The info subpacket of ZFILE: name, size, mtime, mode, serial, files and
// bytes left.
int infopacket(const char* path, long long size, int left, long long bytesleft) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    int n = std::snprintf((char*)data, sizeof data, "%s", base) + 1;
    std::snprintf(cur.name, sizeof cur.name, "%.*s", (int)sizeof cur.name - 1, base);
    long long t = pc_fmtime(path);
    cur.mtime = t > 0 ? t : 0;
    // the mode is not told (0): the receiver gives the file its own
    n += std::snprintf((char*)data + n, sizeof data - n, "%lld %llo 0 0 %d %lld", size,
                       (unsigned long long)cur.mtime, left, bytesleft);
    return n + 1;
}

}  // namespace

int v24rcvzmodem(int port, const bhooks* h) {
    linefmt saved = begin(port, h);
    r = rcv{RINIT, nullptr, 0, 2, ZRINIT};
    nextindex = 0;
    rinit();
    while (r.state != RDONE) {
        int t = gethdr(hdrwait, hdrwait, r.state == RFILE ? 1 << 20 : 65536);
        if (t == GOTCAN) {
            fail(2);
            break;
        }
        if (t == ABORTED) {
            hangup();
            fail(2);
            break;
        }
        if (t < 0) {
            // nothing, noise or a damaged header: the last answer once more
            errn++;
            tell();
            if (errn >= maxerr) {
                cancel();
                fail(2);
                break;
            }
            onother();
            continue;
        }
        const rrow* row = nullptr;
        for (const rrow& x : rtab)
            if (x.type == t) row = &x;
        if (row)
            (r.state == RFILE ? row->file : row->init)();
    }
    return leave(saved, r.result);
}

int v24sendzmodem(int port, const char* const* names, int n, const bhooks* h) {
    linefmt saved = begin(port, h);
    int result = 0;
    // for a shell at the far end; then the start request
    v24sends(zport, "rz\r");
    sendhex(ZRQINIT, 0);
    int t;
    for (;;) {
        t = gethdr(hdrwait, hdrwait * 2, 65536);
        if (t == ZRINIT) break;
        if (t == ZCHALLENGE) {
            sendhex(ZACK, hdrpos());
            continue;
        }
        if (t == GOTCAN || t == ZCAN || t == ZABORT) return leave(saved, 2);
        if (t == ABORTED || ++errn >= 10) {
            cancel();
            return leave(saved, 2);
        }
        tell();
        if (t == TIMEOUT) sendhex(ZRQINIT, 0);
    }
    use32 = (hdr[ZF0] & CANFC32) != 0;
    setesc(hdr[ZF0] & ESCCTL);
    s = snd{};
    s.window = 8192;   // until the receiver's answers show its rate: little ahead of an abort
    s.bufsize = hdr[0] | hdr[1] << 8;
    s.stream = (hdr[ZF0] & (CANFDX | CANOVIO)) == (CANFDX | CANOVIO);

    long long bytesleft = 0;
    for (int i = 0; i < n; i++) bytesleft += std::max(0LL, pc_fsize(names[i]));
    for (int i = 0; i < n && result != 2; i++) {
        FILE* fp = pc_fopen(names[i], "rb");
        if (!fp) {
            result = 1;
            continue;
        }
        long long size = pc_fsize(names[i]);
        int len = infopacket(names[i], size, n - i, bytesleft);
        bytesleft -= std::max(0LL, size);
        cur.size = size;
        cur.index = i + 1;
        cur.count = n;
        cur.done = 0;
        s.fp = fp;
        s.pos = s.acked = 0;
        s.errpos = -1;
        s.len = sendlen;
        errn = 0;
        // ZFILE until the receiver asks for a position or skips
        int verdict = 3;   // 0 send from hdr's position, 1 skipped, 2 cancelled
        unsigned char fh[4] = {0, 0, 0, ZCBIN};
        while (verdict == 3) {
            sendbin(ZFILE, fh);
            senddata(data, len, ZCRCW);
            t = gethdr(hdrwait, hdrwait, 65536);
            // a ZRINIT sent before the ZFILE came: the answer may follow
            while (t == ZRINIT) t = gethdr(hdrwait / 2, hdrwait / 2, 65536);
            if (t == ZRPOS) verdict = 0;
            else if (t == ZSKIP) verdict = 1;
            else if (t == GOTCAN || t == ZCAN || t == ZABORT || t == ZFERR) verdict = 2;
            else if (t == ABORTED || ++errn >= 10) {
                cancel();
                verdict = 2;
            } else if (t == ZCRC) {
                sendpos(ZCRC, 0);
            }
            tell();
        }
        // data and ZEOF until the receiver takes the end
        while (verdict == 0) {
            if (readat(hdrpos()) != 0) {
                cancel();
                verdict = 2;
                break;
            }
            s.acked = s.pos;
            int v = sendfile();
            if (v == 1) break;
            if (v != 0) {
                if (v < 0 || errn < maxerr) cancel();
                verdict = 2;
                break;
            }
            for (;;) {
                sendpos(ZEOF, s.pos);
                t = gethdr(eofwait, eofwait, 65536);
                // Answers to the last ZCRCQs, still on their way, are no
                // reason to send ZEOF again: a second one can make the
                // far end miss the "OO" at the very end and wait for it.
                while (t == ZACK) t = asked() ? (int)ABORTED : gethdr(eofwait, eofwait, 65536);
                if (t == ZRINIT || t == ZSKIP) {
                    verdict = 1;
                    break;
                }
                if (t == ZRPOS) {
                    errn++;
                    s.len = std::max(minlen, s.len / 2);
                    break;   // the data again from there
                }
                if (t == GOTCAN || t == ZCAN || t == ZABORT || t == ZFERR) {
                    verdict = 2;
                    break;
                }
                if (t == ABORTED || ++errn >= maxerr) {
                    cancel();
                    verdict = 2;
                    break;
                }
            }
        }
        pc_fclose(fp);
        if (h && h->sent) h->sent(&cur, verdict == 1 && t == ZRINIT);
        if (verdict == 2) result = 2;
    }
    if (result == 2) return leave(saved, 2);

    // the end of the batch: ZFIN both ways, then over and out
    for (errn = 0; errn < 10; errn++) {
        sendhex(ZFIN, 0);
        t = gethdr(hdrwait, hdrwait, 65536);
        if (t == ZFIN) {
            v24sends(zport, "OO");
            break;
        }
        if (t == ABORTED) cancel();
        if (t == GOTCAN || t == ZCAN || t == ZABORT || t == ABORTED) break;
    }
    return leave(saved, t == ZFIN ? result : 2);
}

}  // namespace rq5
