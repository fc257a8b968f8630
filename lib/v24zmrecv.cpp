// v24zmrecv.cpp - ZMODEM receiver: a table of what each frame type does
// while waiting for a file and while in one; resume, skip, several files.
// A command from the far end is never run.
#include <algorithm>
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

}  // namespace rq5
