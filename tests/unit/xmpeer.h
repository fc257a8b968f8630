// xmpeer.h - scripted XMODEM peers on the doubles' in-memory line.
//
// xmrecv is the far receiver for the engine's sender: it sends the start
// request, takes the blocks apart as they are flushed and answers each one
// (ACK to a correct block unless the test's script says otherwise).
// xmsend is the far sender for the engine's receiver: it answers a start
// request with block 1, an ACK with the next block or EOT, a NAK with the
// same block again; the test may change any transmission on its way.
// The check sums here are computed bit by bit, apart from the engine's table.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbl/dbl.h"

using namespace rq5;

inline uint16_t xmcrc(const std::string& data) {
    uint16_t r = 0;
    for (unsigned char c : data) {
        r ^= (uint16_t)(c << 8);
        for (int k = 0; k < 8; k++) r = (r & 0x8000) ? (uint16_t)((r << 1) ^ 0x1021) : (uint16_t)(r << 1);
    }
    return r;
}

inline std::string xmcheck(const std::string& data, bool crc) {
    if (crc) {
        uint16_t r = xmcrc(data);
        return {(char)(r >> 8), (char)(r & 0xFF)};
    }
    unsigned s = 0;
    for (unsigned char c : data) s += c;
    return std::string(1, (char)(s & 0xFF));
}

// A block as it goes on the wire: header, number, complement, data, check.
inline std::string xmblock(int num, const std::string& data, bool crc) {
    std::string b;
    b += (char)(data.size() == 1024 ? 0x02 : 0x01);
    b += (char)(num & 0xFF);
    b += (char)(255 - (num & 0xFF));
    return b + data + xmcheck(data, crc);
}

// ---- the far receiver ----

struct xmseen {
    int hdr, num, cmp;
    std::string data;
    bool checkok;
};

struct xmrecv {
    int port = 0;
    bool crc = true;          // asks with 'C', else with NAK
    long lag = 0;             // ticks before each answer
    std::vector<xmseen> blocks;   // every whole block, in the order seen
    std::string file;         // the data of the blocks taken, in order
    int eots = 0;
    int cans = 0;             // CAN bytes seen
    std::string stray;        // other bytes outside blocks
    // The answer to the k-th block seen (from 0); the default ACKs a correct
    // block with the expected number and NAKs any other. Empty: no answer.
    std::function<std::string(int k, const xmseen& b)> reply;
    // The answer to the k-th EOT (from 0); the default is ACK.
    std::function<std::string(int k)> eotreply;

    std::string pend;
    int expect = 1;

    // Installs the peer and sends the start request at virtual time `at`.
    void start(uint64_t at = 0) {
        dbl_peer(port, [this](const std::string& s) { heard(s); });
        dbl_rxat(port, at, std::string(1, crc ? 'C' : 0x15));
    }
    void answer(const std::string& s) {
        if (!s.empty()) dbl_rxat(port, dbl_now() + lag, s);
    }
    void heard(const std::string& s) {
        pend += s;
        for (;;) {
            if (pend.empty()) return;
            unsigned char h = (unsigned char)pend[0];
            if (h == 0x01 || h == 0x02) {
                size_t n = (h == 0x02 ? 1024 : 128);
                size_t len = 3 + n + (crc ? 2 : 1);
                if (pend.size() < len) return;
                xmseen b{h, (unsigned char)pend[1], (unsigned char)pend[2], pend.substr(3, n), false};
                b.checkok = pend.substr(3 + n, len - 3 - n) == xmcheck(b.data, crc);
                pend.erase(0, len);
                int k = (int)blocks.size();
                blocks.push_back(b);
                if (reply) {
                    std::string r = reply(k, b);
                    if (r == "\x06" && b.num == (expect & 0xFF)) take(b);
                    answer(r);
                } else if (b.checkok && b.cmp == 255 - b.num && b.num == (expect & 0xFF)) {
                    take(b);
                    answer("\x06");
                } else {
                    answer("\x15");
                }
                continue;
            }
            pend.erase(0, 1);
            if (h == 0x04)
                answer(eotreply ? eotreply(eots++) : (eots++, std::string("\x06")));
            else if (h == 0x18)
                cans++;
            else
                stray += (char)h;
        }
    }
    void take(const xmseen& b) {
        file += b.data;
        expect++;
    }
};

// ---- the far sender ----

struct xmsend {
    int port = 0;
    std::string data;         // the file; the last block is filled with zero bytes
    bool onek = false;        // 1024-byte blocks while more than 896 bytes remain
    bool answers_c = true;    // takes 'C' as a start request
    bool answers_nak = true;  // takes NAK as a start request
    long lag = 0;             // ticks before each transmission
    // May change the k-th transmission (from 0) of block blkn (0: the EOT);
    // what it returns goes on the line instead.
    std::function<std::string(int k, int blkn, const std::string& wire)> mangle;

    std::string heard;        // all the engine sent
    bool started = false, crc = false, done = false, cancelled = false;
    int cur = 1;              // block being offered
    size_t off = 0;           // its offset in data
    int sent = 0;             // transmissions so far

    void start() {
        dbl_peer(port, [this](const std::string& s) { hear(s); });
    }
    std::string blockdata() const {
        size_t left = data.size() - off;
        size_t n = onek && left > 896 ? 1024 : 128;
        std::string d = data.substr(off, n);
        d.resize(n, '\0');
        return d;
    }
    void transmit() {
        std::string w;
        int num = off >= data.size() ? 0 : cur;
        if (num == 0)
            w = "\x04";
        else
            w = xmblock(cur, blockdata(), crc);
        if (mangle) w = mangle(sent, num, w);
        sent++;
        if (!w.empty()) dbl_rxat(port, dbl_now() + lag, w);
    }
    void hear(const std::string& s) {
        heard += s;
        for (unsigned char c : s) {
            if (done || cancelled) continue;
            if (c == 0x18) {
                cancelled = true;
            } else if (!started) {
                if ((c == 'C' && answers_c) || (c == 0x15 && answers_nak)) {
                    started = true;
                    crc = c == 'C';
                    transmit();
                }
            } else if (c == 0x06) {
                if (off >= data.size()) {
                    done = true;
                    continue;
                }
                off += blockdata().size();
                cur++;
                transmit();
            } else if (c == 0x15 || c == 'C') {
                transmit();
            }
        }
    }
};
