// v24ios.cpp - the port driver: receiving on and off, the queues, sending
// and receiving.
//
// One ring of pc_rxqsize bytes per port, filled by the port's line and
// emptied by the program. The line copies each run it receives into the
// ring as far as it has room; when the ring is full it says so and holds
// the rest, and nothing is lost. Once the reader has made room it tells
// the line, which goes on.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

const int bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int room = 1024;   // free bytes that let a stopped line go on
const int qmask = pc_rxqsize - 1;
static_assert((pc_rxqsize & qmask) == 0, "the ring's indices wrap by masking");

v24queue v24queue_[4];
char v24pbuf[256];

// The reader's last look at wr. A look out of date only ever shows fewer
// bytes than there are, so the reader reads wr only when its own look says
// empty. It reads the look at every byte, so it has a cache line of its own.
struct alignas(64) look {
    int v[4];
    int& operator[](int p) { return v[p]; }
};
look wrseen;
v24tapfn tap;   // sees every byte the program takes from a ring

inline int held(int p, int rd) { return (wrseen[p] - rd) & qmask; }

void resume(int p, int rd);

// An empty ring with the line stopped lets it go on. The line runs beside
// the program: it may find the ring full and say so only after the reader
// took the last byte, and the reader's look at `full` on each byte may be
// late. Here, before the reader waits, it marks rd and looks again, and
// sees one or the other.
inline void lookfull(int p, int rd) {
    v24queue_[p].rd.mark((int16_t)rd);
    if (v24queue_[p].full.look()) resume(p, rd);
}

// Bytes waiting, as the reader sees them: never more than there are, and
// none only when there are none.
inline int waiting(int p) {
    int rd = v24queue_[p].rd.get();
    int n = held(p, rd);
    if (n == 0) {
        wrseen[p] = v24queue_[p].wr.get();
        n = held(p, rd);
        if (n == 0) lookfull(p, rd);
    }
    return n;
}

// After the reader made room: a line stopped by a full ring goes on.
void resume(int p, int rd) {
    v24queue& q = v24queue_[p];
    wrseen[p] = q.wr.get();
    if (held(p, rd) > qmask - room) return;
    q.full.set(0);
    pc_rxroom(p);
}

// The reader's index moved on to rd. This runs once for every byte
// received, so the stopped receiver is looked at only when it is stopped.
inline void taken(int p, int rd) {
    v24queue_[p].rd.set((int16_t)rd);
    if (v24queue_[p].full.get()) resume(p, rd);
}

// The tap's look at k bytes from rd on, in two pieces where they wrap.
[[gnu::noinline]] void tapped(int p, int rd, int k) {
    const unsigned char* b = v24queue_[p].buf;
    int first = std::min(k, pc_rxqsize - rd);
    tap(p, b + rd, first);
    if (k > first) tap(p, b, k - first);
}

// The next byte of a ring that holds one.
inline int take(int p) {
    v24queue& q = v24queue_[p];
    int rd = q.rd.get();
    int c = q.buf[rd];
    if (tap) tapped(p, rd, 1);
    taken(p, (rd + 1) & qmask);
    return c;
}

// A byte for v24getc when its own look shows none: a look at the
// handler's index, then the wait. A device that is gone brings nothing:
// the wait ends as soon as it goes.
[[gnu::noinline]] int getslow(int port, unsigned char* c, int timeout) {
    if (!waiting(port)) {
        *c = 0;
        if (timeout <= 0) return 0;
        tim_ t;
        timer(1, &t);
        do {
            if (!v24lineup(port)) return 0;
            timer(0, &t);
            if (t.tics >= (uint16_t)timeout) return 0;
            idle((uint16_t)timeout - t.tics);
        } while (!waiting(port));
    }
    *c = (unsigned char)take(port);
    return 1;
}

}  // namespace

void v24settap(v24tapfn fn) { tap = fn; }

int v24base(int port) { return bases[port & 3]; }

// The line goes into the emptied ring from now on; what it held while the
// port was not received goes in first. OUT2 and the receive interrupt
// enable stay set while the port is received, as the UART's view of it.
void v24setintr(int port) {
    port &= 3;
    int b = bases[port];
    pc_cli();
    pc_outb(b + 4, pc_inb(b + 4) | 0x08);
    pc_outb(b + 1, 0x01);
    v24queue_[port].wr.set(0);
    v24queue_[port].rd.set(0);
    v24queue_[port].full.set(0);
    wrseen[port] = 0;
    pc_setrx(port, &v24queue_[port]);
    pc_sti();
    pc_rxroom(port);
}

void v24clintr(int port) {
    port &= 3;
    int b = bases[port];
    pc_cli();
    pc_setrx(port, nullptr);
    pc_outb(b + 1, 0x00);
    pc_outb(b + 4, pc_inb(b + 4) & ~0x08);
    v24queue_[port].full.set(0);   // a port no longer read is not let go on
    pc_sti();
}

// An empty ring with the line stopped lets it go on, as waiting() does: a
// reader that only asks for the size would wait for bytes forever.
int v24qsize(int port) {
    port &= 3;
    int rd = v24queue_[port].rd.get();
    wrseen[port] = v24queue_[port].wr.get();
    int n = held(port, rd);
    if (n == 0) lookfull(port, rd);
    return n;
}

int v24qempty(int port) { return waiting(port & 3) == 0; }

void v24qclear(int port) {
    port &= 3;
    v24queue& q = v24queue_[port];
    // With the line held off, a line that found the ring full has said so
    // before the ring is emptied, and is let go on. What the line still
    // holds for the ring goes too.
    pc_cli();
    pc_purge(port);
    q.wr.set(0);
    q.rd.set(0);
    wrseen[port] = 0;
    bool full = q.full.get();
    q.full.set(0);
    pc_sti();
    if (full) pc_rxroom(port);
}

int v24qget(int port) { return take(port & 3); }

// A byte that the reader's own look shows is taken at once; the look at the
// handler's index and the wait are apart.
int v24getc(int port, unsigned char* c, int timeout) {
    port &= 3;
    if (v24queue_[port].rd.get() != wrseen[port]) {
        *c = (unsigned char)take(port);
        return 1;
    }
    return getslow(port, c, timeout);
}

void v24drain(int port, int quiet, int (*stop)()) {
    tim_ t;
    timer(1, &t);
    unsigned char c;
    while (v24getc(port, &c, quiet)) {
        timer(0, &t);
        if (!stop) {
            if (t.tics >= 36) return;
        } else if (t.tics >= 18) {
            if (stop()) return;
            timer(1, &t);
        }
    }
}

int v24gets(int port, unsigned char* buf, int max, unsigned char endc) {
    int i = 0;
    for (; i < max; i++) {
        if (!v24getc(port, buf + i, 18)) break;
        if (buf[i] == endc) return i + 1;
    }
    buf[i] = endc;
    return i;
}

int v24peek(int port, int off, unsigned char* buf, int n) {
    port &= 3;
    const v24queue& q = v24queue_[port];
    int rd = q.rd.get();
    wrseen[port] = q.wr.get();   // all that came, not the reader's last look
    int k = std::min(n, held(port, rd) - off);
    if (k <= 0) return 0;
    // in two pieces where the bytes wrap round the ring's end
    int at = (rd + off) & qmask, first = std::min(k, pc_rxqsize - at);
    std::memcpy(buf, q.buf + at, first);
    std::memcpy(buf + first, q.buf, k - first);
    return k;
}

int v24skip(int port, int n) {
    port &= 3;
    v24queue& q = v24queue_[port];
    int rd = q.rd.get();
    wrseen[port] = q.wr.get();
    int k = std::clamp(n, 0, held(port, rd));
    if (tap && k) tapped(port, rd, k);
    taken(port, (rd + k) & qmask);   // and a receiver stopped by a full ring goes on
    return k;
}

// Byte by byte with a wait for each, as v24getc: the bytes that are waiting
// already are taken in runs.
int v24getarray(int port, unsigned char* buf, int n) {
    port &= 3;
    v24queue& q = v24queue_[port];
    int i = 0;
    while (i < n) {
        int rd = q.rd.get();
        int k = std::min({n - i, waiting(port), pc_rxqsize - rd});
        if (k == 0) {
            if (!getslow(port, buf + i, 18)) break;
            i++;
            continue;
        }
        std::memcpy(buf + i, q.buf + rd, k);
        if (tap) tapped(port, rd, k);
        i += k;
        taken(port, (rd + k) & qmask);
    }
    return i;
}

// Sending holds the receive side off no longer: no handler shares the
// registers, and a write may wait for a slow device.
void v24putc(int port, unsigned char c) {
    int b = bases[port & 3];
    while (!(pc_inb(b + 5) & 0x20)) {
        // the transmitter is busy for at most one character time
    }
    pc_outb(b, c);
}

void v24sends(int port, const char* s) {
    while (*s) v24putc(port, (unsigned char)*s++);
}

void v24sendarray(int port, const unsigned char* buf, int n) {
    if (n <= 0) return;
    pc_outsb(bases[port & 3], buf, n);
}

void v24printf(int port, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(v24pbuf, sizeof v24pbuf, fmt, ap);
    va_end(ap);
    v24sends(port, v24pbuf);
}

}  // namespace rq5
