// zmpeer.h - scripted ZMODEM peers on the doubles' in-memory line, with a
// frame codec of their own (bit by bit CRCs, apart from the engine's).
//
// zsender is the far sender for the engine's receiver: it answers ZRINIT
// with the next ZFILE, ZRPOS with ZDATA, the data from there and ZEOF,
// ZSKIP with the next file, ZCRC with the CRC-32 asked for, and ends with
// ZFIN and "OO". zreceiver is the
// far receiver for the engine's sender: it offers its ZRINIT, takes the
// frames apart as they are flushed, checks every CRC and keeps the files.
// Either may change a transmission on its way.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "unit/xmpeer.h"

namespace zm {

enum { ZPAD = '*', ZDLE = 0x18, XON = 0x11, XOFF = 0x13 };
enum { ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k' };
enum { ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF, ZFERR, ZCRC,
       ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND };

inline uint32_t crc32(const std::string& d) {
    uint32_t r = 0xFFFFFFFFu;
    for (unsigned char c : d) {
        r ^= c;
        for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

inline std::string le32(uint32_t v) {
    return {(char)(v & 0xFF), (char)(v >> 8 & 0xFF), (char)(v >> 16 & 0xFF), (char)(v >> 24)};
}

// ZDLE escaping: ZDLE and flow control always, every control character
// with ctl.
inline std::string escape(const std::string& s, bool ctl) {
    std::string o;
    for (unsigned char c : s) {
        int b = c & 0x7F;
        if (c == ZDLE || b == XON || b == XOFF || b == 0x10 || (ctl && !(c & 0x60))) {
            o += (char)ZDLE;
            o += (char)(c ^ 0x40);
        } else {
            o += (char)c;
        }
    }
    return o;
}

inline std::string hexhdr(int type, uint32_t pos) {
    std::string b = std::string(1, (char)type) + le32(pos);
    uint16_t c = xmcrc(b);
    b += (char)(c >> 8);
    b += (char)(c & 0xFF);
    static const char* dg = "0123456789abcdef";
    std::string o = "**\x18" "B";
    for (unsigned char x : b) {
        o += dg[x >> 4];
        o += dg[x & 15];
    }
    return o + "\r\x8a" + (type == ZACK || type == ZFIN ? "" : "\x11");
}

// kind 'A' (CRC-16) or 'C' (CRC-32)
inline std::string binhdr(int kind, int type, uint32_t pos, bool ctl = false) {
    std::string b = std::string(1, (char)type) + le32(pos);
    std::string ck;
    if (kind == 'C') {
        ck = le32(crc32(b));
    } else {
        uint16_t c = xmcrc(b);
        ck = {(char)(c >> 8), (char)(c & 0xFF)};
    }
    return std::string("*\x18") + (char)kind + escape(b + ck, ctl);
}

inline std::string subpacket(const std::string& d, int end, bool c32, bool ctl = false) {
    std::string ck;
    std::string de = d + (char)end;
    if (c32) {
        ck = le32(crc32(de));
    } else {
        uint16_t c = xmcrc(de);
        ck = {(char)(c >> 8), (char)(c & 0xFF)};
    }
    return escape(d, ctl) + (char)ZDLE + (char)end + escape(ck, ctl);
}

inline uint32_t pos4(const std::string& b, size_t at) {
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

struct frame {
    int kind;           // 'A', 'B', 'C'
    int type;
    uint32_t pos;       // also the flags: ZF0 is pos >> 24
    bool ok;            // its CRC checked
};

// Takes frames and subpackets apart as bytes come; gives each to a callback.
struct decoder {
    std::string buf;
    size_t at = 0;
    bool insub = false; // subpackets follow the last header
    bool c32 = false;
    bool rawctl = false;    // a control character came unescaped inside a frame
    std::function<void(const frame&)> onframe;
    std::function<void(const std::string& data, int end, bool ok)> onsub;

    // the next byte with escapes undone; -1 more bytes needed; 0x100 | end
    int zget(size_t& i) {
        for (;;) {
            if (i >= buf.size()) return -1;
            unsigned char c = (unsigned char)buf[i++];
            if (c != ZDLE) {
                if (!(c & 0x60) && (c & 0x7F) != XON && (c & 0x7F) != XOFF) rawctl = true;
                if ((c & 0x7F) == XON || (c & 0x7F) == XOFF) continue;
                return c;
            }
            if (i >= buf.size()) return -1;
            c = (unsigned char)buf[i++];
            if (c >= ZCRCE && c <= ZCRCW) return 0x100 | c;
            if (c == 'l') return 0x7F;
            if (c == 'm') return 0xFF;
            return c ^ 0x40;
        }
    }
    void feed(const std::string& s) {
        buf += s;
        for (;;) {
            size_t i = at;
            if (insub) {
                std::string d;
                int c;
                while ((c = zget(i)) >= 0 && c < 0x100) d += (char)c;
                if (c < 0) return;
                int end = c & 0xFF;
                std::string ck;
                for (int k = 0; k < (c32 ? 4 : 2); k++) {
                    int x = zget(i);
                    if (x < 0) return;
                    ck += (char)x;
                }
                std::string de = d + (char)end;
                bool ok = c32 ? le32(crc32(de)) == ck
                              : ck == std::string{(char)(xmcrc(de) >> 8), (char)(xmcrc(de) & 0xFF)};
                at = i;
                if (end == ZCRCE || end == ZCRCW) insub = false;
                if (onsub) onsub(d, end, ok);
                continue;
            }
            size_t p = buf.find("\x18", i);
            if (p == std::string::npos || p + 1 >= buf.size()) return;
            if (p == 0 || buf[p - 1] != ZPAD) {
                at = p + 1;
                continue;
            }
            int kind = buf[p + 1];
            i = p + 2;
            std::string b;
            frame f{kind, -1, 0, false};
            if (kind == 'B') {
                if (buf.size() < i + 14) return;
                for (int k = 0; k < 7; k++) b += (char)std::stoi(buf.substr(i + 2 * k, 2), nullptr, 16);
                i += 14;
                f.ok = xmcrc(b) == 0;
            } else if (kind == 'A' || kind == 'C') {
                int n = kind == 'C' ? 9 : 7;
                for (int k = 0; k < n; k++) {
                    int x = zget(i);
                    if (x < 0) return;
                    b += (char)x;
                }
                f.ok = kind == 'C' ? le32(crc32(b.substr(0, 5))) == b.substr(5) : xmcrc(b) == 0;
            } else {
                at = p + 1;
                continue;
            }
            at = i;
            f.type = (unsigned char)b[0];
            f.pos = pos4(b, 1);
            c32 = kind == 'C';
            insub = f.ok && (f.type == ZFILE || f.type == ZDATA || f.type == ZSINIT || f.type == ZCOMMAND);
            if (onframe) onframe(f);
        }
    }
};

struct zfile {
    std::string name, data;
};

// ---- the far sender ----

struct zsender {
    int port = 0;
    std::vector<zfile> files;
    int kind = 'C';           // the headers of ZFILE and ZDATA: 'A' or 'C'
    uint32_t zflags = 0x01u << 24;   // ZFILE's flags: ZF0 (conversion) << 24, ZF1 << 16
    std::string info = " 0 100644 0 ";   // after the size: mtime, mode, serial
    long long size = -1;      // the size told, when not the data's
    bool ctl = false;         // escapes every control character
    int len = 1024;           // subpacket length
    // May change the k-th transmission (from 0); what it returns goes on
    // the line instead.
    std::function<std::string(int k, const std::string& wire)> mangle;

    decoder dec;
    std::vector<frame> heard;     // the engine's headers
    size_t idx = 0;
    int state = 0;                // 0 before, 1 ZFILE sent, 2 data sent, 3 ZFIN sent
    int sent = 0;
    bool over = false;

    void start() {
        dec.onframe = [this](const frame& f) { onframe(f); };
        dbl_peer(port, [this](const std::string& s) { dec.feed(s); });
        send("rz\r" + hexhdr(ZRQINIT, 0));
    }
    void send(std::string w) {
        if (mangle) w = mangle(sent, w);
        sent++;
        if (!w.empty()) dbl_rx(port, w);
    }
    void next() {
        if (idx >= files.size()) {
            state = 3;
            send(hexhdr(ZFIN, 0));
            return;
        }
        const zfile& f = files[idx];
        std::string in = f.name + '\0' + std::to_string(size >= 0 ? size : (long long)f.data.size()) + info +
                         std::to_string(files.size() - idx) + " 0";
        in += '\0';
        state = 1;
        send(binhdr(kind, ZFILE, zflags, ctl) + subpacket(in, ZCRCW, kind == 'C', ctl));
    }
    void onframe(const frame& f) {
        heard.push_back(f);
        if (!f.ok) return;
        if (f.type == ZRINIT) {
            // the answer to ZRQINIT after the first one is no request for the file again
            if (state == 1) return;
            if (state == 2) idx++;
            if (state != 3) next();
        } else if (f.type == ZSKIP) {
            idx++;
            next();
        } else if (f.type == ZRPOS && idx < files.size()) {
            const std::string& d = files[idx].data;
            std::string w = binhdr(kind, ZDATA, f.pos, ctl);
            for (size_t p = f.pos; p < d.size() || p == f.pos; p += len) {
                bool last = p + len >= d.size();
                w += subpacket(d.substr(std::min(p, d.size()), len), last ? ZCRCE : ZCRCG, kind == 'C', ctl);
                if (last) break;
            }
            w += binhdr(kind, ZEOF, (uint32_t)d.size(), ctl);
            state = 2;
            send(w);
        } else if (f.type == ZCRC && idx < files.size()) {
            // the CRC-32 of the file's first pos bytes (0: all of it)
            const std::string& d = files[idx].data;
            send(binhdr(kind, ZCRC, crc32(f.pos ? d.substr(0, f.pos) : d), ctl));
        } else if (f.type == ZFIN) {
            over = true;
            send("OO");
        }
    }
};

// ---- the far receiver ----

struct zreceiver {
    int port = 0;
    int flags = 0x01 | 0x02 | 0x20;   // CANFDX CANOVIO CANFC32
    int bufsize = 0;
    // The position to ask for after the k-th ZFILE (from 0); -1 skips it.
    std::function<long(int k, const std::string& name)> onfile;
    // true: the k-th data subpacket (from 0) counts as damaged
    std::function<bool(int k)> damage;
    // Asks for the CRC of this many bytes of each file first (-1 never);
    // the answers come to crcs.
    long crclen = -1;
    std::vector<uint32_t> crcs;
    long askedat = 0;

    decoder dec;
    std::vector<frame> heard;
    std::vector<zfile> files;     // complete files
    std::vector<std::string> infos;   // the ZFILE subpackets
    std::vector<int> sublens, ends;   // of every data subpacket in order
    std::string cur;
    bool infile = false, waitdata = false, over = false;
    int nsub = 0, nfile = 0;

    // Sees each of the engine's headers first; may set mute.
    std::function<void(const frame&)> watch;
    bool mute = false;            // answers nothing from then on
    // From this position of a file on, ZACKs are held back and go out
    // just before the answer to the next ZEOF, as on a slow line.
    long lateacks = -1;
    std::string held;
    int late = 0;                 // ZACKs held back

    void say(const std::string& w) {
        if (!mute) dbl_rx(port, w);
    }
    void start() {
        dec.onframe = [this](const frame& f) { onframe(f); };
        dec.onsub = [this](const std::string& d, int end, bool ok) { onsub(d, end, ok); };
        dbl_peer(port, [this](const std::string& s) { dec.feed(s); });
        init();
    }
    void init() { say(hexhdr(ZRINIT, (uint32_t)flags << 24 | (uint32_t)bufsize)); }
    void onframe(const frame& f) {
        heard.push_back(f);
        if (watch) watch(f);
        if (!f.ok) {
            say(hexhdr(ZNAK, 0));
            return;
        }
        switch (f.type) {
        case ZRQINIT: init(); break;
        case ZDATA:
            if (f.pos != cur.size()) dec.insub = false;   // stale: not taken
            waitdata = false;
            break;
        case ZEOF:
            say(held);
            held.clear();
            if (infile && f.pos == cur.size()) {
                files.push_back({infos.back().c_str(), cur});
                infile = false;
                init();
            }
            break;
        case ZFIN: say(hexhdr(ZFIN, 0)); over = true; break;
        case ZCRC:
            crcs.push_back(f.pos);
            say(hexhdr(ZRPOS, (uint32_t)askedat));
            break;
        }
    }
    void onsub(const std::string& d, int end, bool ok) {
        const frame& f = heard.back();
        if (f.type == ZFILE) {
            infos.push_back(d);
            long at = onfile ? onfile(nfile, d.c_str()) : 0;
            nfile++;
            if (at < 0) {
                say(hexhdr(ZSKIP, 0));
                return;
            }
            cur = std::string((size_t)at, '\0');
            infile = true;
            askedat = at;
            say(crclen >= 0 ? hexhdr(ZCRC, (uint32_t)crclen) : hexhdr(ZRPOS, (uint32_t)at));
            return;
        }
        if (waitdata) return;
        int k = nsub++;
        sublens.push_back((int)d.size());
        ends.push_back(end);
        if (!ok || (damage && damage(k))) {
            waitdata = true;
            dec.insub = false;
            say(hexhdr(ZRPOS, (uint32_t)cur.size()));
            return;
        }
        cur += d;
        if (end == ZCRCW || (end == ZCRCQ && (lateacks < 0 || (long)cur.size() < lateacks)))
            say(hexhdr(ZACK, (uint32_t)cur.size()));
        else if (end == ZCRCQ) {
            held += hexhdr(ZACK, (uint32_t)cur.size());
            late++;
        }
    }
};

}  // namespace zm
