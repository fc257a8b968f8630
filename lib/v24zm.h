// v24zm.h - what the ZMODEM framing shares with the receiver and the
// sender: the protocol's characters and frame types, the one transfer's
// state, and the readers and writers of headers and subpackets.
#pragma once

#include <cstdio>

#include "rq5lib.h"

namespace rq5::zm {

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

// ---- the state of the one transfer under way (v24zmframe.cpp) ----

extern int zport;
extern const bhooks* hk;
extern unsigned char hdr[4];   // the last header's position or flags
extern int hdr32;              // the last header was 32-bit binary: its data has CRC-32
extern int use32;              // the headers and data this end sends have CRC-32
extern int errn;
extern bfile cur;
extern unsigned char inb[4096];   // bytes taken from the queue, not yet read
extern int ini, inn;
extern unsigned char data[rcvmax + 8];
extern bool gone;              // the port's device went away

struct linefmt {
    long speed;
    int dbits, parity, stopbits;
};

void setesc(int ctl);
int asked();
void tell();

// ---- receiving ----

int refill(int ticks);
inline int rawc(int ticks) { return ini < inn ? inb[ini++] : refill(ticks); }
int pending();
void unread();
int gethdr(int ticks, int limit, long garbage);
long long hdrpos();
int getdata(int* end, int ticks);

// ---- sending ----

void sendhex(int type, long long pos);
void sendbin(int type, const unsigned char h[4]);
void sendpos(int type, long long pos);
void senddata(const unsigned char* p, int n, int end);
void cancel();
void hangup();

linefmt begin(int port, const bhooks* h);
int leave(const linefmt& l, int result);

}  // namespace rq5::zm
