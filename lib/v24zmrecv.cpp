// v24zmrecv.cpp - ZMODEM receiver: a table of what each frame type does
// while waiting for a file and while in one; resume, skip, several files.
// A command from the far end is never run.
#include <algorithm>
#include <climits>
#include <cstring>

#include "v24zm.h"

namespace rq5 {

namespace {

using namespace zm;

// Receiver states: waiting for a file (after ZRINIT), in a file (after
// ZRPOS), done.
enum { RINIT, RFILE, RDONE };

struct rcv {
    int state;
    FILE* fp;
    long long pos;       // bytes of the file received
    int result;
    int answered;        // the last answer: resend it on a time-out
    int text;            // the sender asked for CR LF to become LF (ZCNL)
    int cr;              // ... and a CR ended the last subpacket
    bool heard;          // a valid frame came from the sender
    tim_ quiet;          // since the last valid frame
};
rcv r;

// A sender that began and then sends nothing valid for this long is gone
// (killed, or the line cut): waiting for the retries would take minutes.
const int quietmax = 30 * 182 / 10;

// A file of 4 GiB or more: positions are 32 bits.
const long long maxsize = 1LL << 32;

enum { ZCNL = 2 };                                   // ZFILE's conversion: text
enum { ZMMASK = 0x1F, ZMAPND = 3, ZMCLOB = 4, ZMPROT = 7 };   // ZF1's management

void valid() {
    r.heard = true;
    timer(1, &r.quiet);
}

// Ticks to wait for the next byte: a time-out, or what is left of the
// quiet time.
int rwait() {
    if (!r.heard) return hdrwait;
    timer(0, &r.quiet);
    return std::clamp(quietmax - (int)r.quiet.tics, 1, (int)hdrwait);
}

bool tooquiet() {
    if (!r.heard) return false;
    timer(0, &r.quiet);
    return r.quiet.tics >= quietmax;
}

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
        // A number too big to hold stays at the largest: a size past what
        // the receiver can carry is refused as such.
        for (; p < e && *p >= '0' && *p < '0' + base && *p <= '9'; p++) {
            long long d = *p - '0';
            x = x > (LLONG_MAX - d) / base ? LLONG_MAX : x * base + d;
        }
        v[i] = x;
    }
    cur.size = v[0];
    cur.mtime = v[1];
    cur.mode = (int)(v[2] & 07777);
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

// Whether the first len bytes of the file held are the sender's, by the
// CRC-32 that the sender tells on ZCRC: 1 they are, 0 not (or no answer
// came), -1 the transfer ends.
int samepart(long long len) {
    uint32_t mine = 0xFFFFFFFFu;
    std::fseek(r.fp, 0, SEEK_SET);
    long long got = 0;
    for (int k; got < len && (k = (int)pc_fread(data, 1, (size_t)std::min(len - got, (long long)rcvmax), r.fp)) > 0;
         got += k)
        mine = blkcrc32(mine, data, k);
    std::clearerr(r.fp);
    std::fseek(r.fp, 0, SEEK_END);
    if (got != len) return 0;
    for (int i = 0; i < 3; i++) {
        sendhex(ZCRC, len);
        int t = gethdr(hdrwait, hdrwait, 65536);
        if (t == ZCRC) return (uint32_t)hdrpos() == ~mine;
        if (t == GOTCAN || t == ABORTED || t == ZCAN || t == ZABORT) return -1;
        int e;
        if (t == ZFILE) getdata(&e, hdrwait);   // the offer again: the ZCRC once more
    }
    return 0;
}

void skipfile() {
    sendhex(ZSKIP, 0);
    r.answered = ZSKIP;
}

void onfile() {
    int conv = hdr[ZF0], manage = hdr[ZF1] & ZMMASK;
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
    cur.asks = manage == ZMPROT ? 'p' : manage == ZMCLOB ? 'y' : manage == ZMAPND ? 'a' : 0;
    if (cur.size >= maxsize) {
        if (hk->refused) hk->refused(&cur, BTOOBIG);
        skipfile();
        return;
    }
    r.text = conv == ZCNL;
    r.cr = 0;
    // a text file's bytes on the line are not those on the disk
    long long resume = r.text ? 0 : 1;
    r.fp = hk->open(&cur, &resume);
    valid();   // the question's time is not the sender's silence
    if (r.fp && resume > 0) {
        int same = samepart(resume);
        if (same < 0) {
            fail(2);
            return;
        }
        if (!same) {
            resume = 0;
            if (hk->again) {
                r.fp = hk->again(r.fp, &cur);
                valid();
            } else {
                hk->close(r.fp, &cur, 0);
                r.fp = nullptr;
            }
        }
    }
    if (!r.fp) {
        // Esc at the question, or no file can be made here: the whole
        // batch ends, and the sender is told
        if (asked()) {
            hangup();
            fail(2);
            return;
        }
        skipfile();
        return;
    }
    r.pos = cur.done = resume > 0 ? resume : 0;
    r.state = RFILE;
    errn = 0;
    tell();
    askpos();
}

// Writes n bytes received; a text file loses the CR of each CR LF, and a
// CR at the end of a subpacket waits for the next byte.
int store(const unsigned char* p, int n) {
    if (!r.text) return n == 0 || pc_fwrite(p, 1, n, r.fp) == (size_t)n ? 0 : -1;
    static unsigned char o[rcvmax + 1];
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (r.cr && p[i] != '\n') o[k++] = '\r';
        r.cr = p[i] == '\r';
        if (!r.cr) o[k++] = p[i];
    }
    return k == 0 || pc_fwrite(o, 1, k, r.fp) == (size_t)k ? 0 : -1;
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
        int e, n = getdata(&e, rwait());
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
        valid();
        if (store(data, n) != 0) {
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
    if (r.cr) {
        static const unsigned char cr = '\r';
        r.cr = 0;
        if (pc_fwrite(&cr, 1, 1, r.fp) != 1) {
            sendhex(ZFERR, 0);
            cancel();
            fail(4);
            return;
        }
    }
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
}  // namespace

int v24rcvzmodem(int port, const bhooks* h) {
    linefmt saved = begin(port, h);
    r = rcv{};
    r.state = RINIT;
    r.result = 2;
    r.answered = ZRINIT;
    nextindex = 0;
    rinit();
    while (r.state != RDONE) {
        int w = rwait();
        int t = gethdr(w, w, r.state == RFILE ? 1 << 20 : 65536);
        if (t == GOTCAN) {
            fail(2);
            break;
        }
        if (t == ABORTED) {
            hangup();
            fail(2);
            break;
        }
        if (t < 0 && tooquiet()) {
            cancel();
            fail(6);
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
        valid();
        const rrow* row = nullptr;
        for (const rrow& x : rtab)
            if (x.type == t) row = &x;
        if (row)
            (r.state == RFILE ? row->file : row->init)();
    }
    return leave(saved, r.result);
}

}  // namespace rq5
