// v24zmsend.cpp - ZMODEM sender: streaming with a window that follows the
// receiver's rate, recovery at the position the receiver asks for, skip,
// several files.
#include <algorithm>
#include <cstring>

#include "v24zm.h"

namespace rq5 {

namespace {

using namespace zm;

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
    // the mode as a regular file's (0100000 and the permission bits), as
    // receivers take it; 0 when it cannot be read
    int m = pc_fmode(path);
    cur.mode = m > 0 ? m : 0;
    n += std::snprintf((char*)data + n, sizeof data - n, "%lld %llo %o 0 %d %lld", size,
                       (unsigned long long)cur.mtime, m > 0 ? 0100000 | m : 0, left, bytesleft);
    return n + 1;
}

// The answer to ZCRC: the CRC-32 of the file's first `len` bytes (0: all
// of it), as the receiver checks the part of it that it holds.
uint32_t filecrc(FILE* fp, long long len) {
    static unsigned char buf[8192];   // data holds the ZFILE that may go again
    uint32_t crc = 0xFFFFFFFFu;
    if (std::fseek(fp, 0, SEEK_SET) != 0) return 0;
    for (long long left = len > 0 ? len : -1; left != 0;) {
        int want = left < 0 || left > (long long)sizeof buf ? (int)sizeof buf : (int)left;
        int k = (int)pc_fread(buf, 1, want, fp);
        if (k <= 0) break;
        crc = blkcrc32(crc, buf, k);
        if (left > 0) left -= k;
    }
    std::clearerr(fp);
    std::fseek(fp, 0, SEEK_SET);
    return ~crc;
}

// Positions are 32 bits: a file of 4 GiB or more cannot be sent whole.
const long long maxsize = 1LL << 32;
}  // namespace

int v24sendzmodem(int port, const char* const* names, int n, const bhooks* h) {
    // Files too large are refused before anything is sent.
    int fit = 0;
    for (int i = 0; i < n; i++) {
        if (pc_fsize(names[i]) < maxsize) {
            fit++;
            continue;
        }
        bfile f{};
        const char* base = names[i];
        for (const char* p = base; *p; p++)
            if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
        std::snprintf(f.name, sizeof f.name, "%s", base);
        f.size = pc_fsize(names[i]);
        f.index = i + 1;
        f.count = n;
        if (h && h->refused) h->refused(&f, BTOOBIG);
    }
    if (n > 0 && fit == 0) return 0;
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
    for (int i = 0; i < n; i++)
        if (pc_fsize(names[i]) < maxsize) bytesleft += std::max(0LL, pc_fsize(names[i]));
    for (int i = 0; i < n && result != 2; i++) {
        if (pc_fsize(names[i]) >= maxsize) continue;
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
            // a ZRINIT sent before the ZFILE came: the answer may follow;
            // a ZCRC is answered and the answer to the ZFILE still is
            for (;;) {
                if (t == ZRINIT) t = gethdr(hdrwait / 2, hdrwait / 2, 65536);
                else if (t == ZCRC) {
                    sendpos(ZCRC, filecrc(fp, hdrpos()));
                    t = gethdr(hdrwait, hdrwait, 65536);
                } else break;
            }
            if (t == ZRPOS) verdict = 0;
            else if (t == ZSKIP) verdict = 1;
            else if (t == GOTCAN || t == ZCAN || t == ZABORT || t == ZFERR) verdict = 2;
            else if (t == ABORTED || ++errn >= 10) {
                cancel();
                verdict = 2;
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
        if (h && h->sent) h->sent(&cur, verdict == 1 ? (t == ZRINIT ? BDONE : BSKIPPED) : BFAILED);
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
