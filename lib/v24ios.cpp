// v24ios.cpp - the port driver: receive interrupt and queues, sending and
// receiving.
//
// One ring of pc_rxqsize bytes per port, filled by the port's receive handler and
// emptied by the program. The handler takes what the receiver's FIFO holds,
// as far as the ring has room, in one string input. When the ring is full
// the handler leaves the bytes in the receiver and says so; the line stops
// there and nothing is lost.
// Once the reader has made room it writes IER again, which lets the
// receiver go on.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

const int bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int vects[4] = {0x0C, 0x0B, 0x0C, 0x0B};
const int masks[4] = {0x10, 0x08, 0x10, 0x08};
const int room = 1024;   // free bytes that let a stopped receiver go on
const int qmask = pc_rxqsize - 1;
static_assert((pc_rxqsize & qmask) == 0, "the ring's indices wrap by masking");

v24queue v24queue_[4];
pc_isr v24oldvect[4];
char v24pbuf[256];

// Each side's last look at the other side's index: the handler's at rd, the
// reader's at wr. A look out of date only ever shows less room or fewer
// bytes than there are, so each side reads the other's index only when its
// own look says full or empty. Each side reads its look at every byte, so
// each has a cache line of its own that the other side never writes.
struct alignas(64) look {
    int v[4];
    int& operator[](int p) { return v[p]; }
};
look rdseen, wrseen;
v24tapfn tap;   // sees every byte the program takes from a ring

inline int held(int p, int rd) { return (wrseen[p] - rd) & qmask; }

void resume(int p, int rd);

// Bytes waiting, as the reader sees them: never more than there are, and
// none only when there are none. The handler runs beside the program, not
// between its instructions: it may find the ring full, be held up, and say
// so only after the reader took the last byte. An empty ring with the
// receiver stopped is therefore let go on here.
inline int waiting(int p) {
    int rd = v24queue_[p].rd.get();
    int n = held(p, rd);
    if (n == 0) {
        wrseen[p] = v24queue_[p].wr.get();
        n = held(p, rd);
        if (n == 0 && v24queue_[p].full.get()) resume(p, rd);
    }
    return n;
}

inline void isr(int p) {
    v24queue& q = v24queue_[p];
    int b = bases[p];
    int wr = q.wr.get();
    // Room up to the ring's end, one slot short of rd: the handler never
    // lets wr catch up with rd.
    int free = (rdseen[p] - wr - 1) & qmask;
    if (free == 0) {
        rdseen[p] = q.rd.get();
        free = (rdseen[p] - wr - 1) & qmask;
    }
    if (free) {
        int k = pc_insb(b, q.buf + wr, std::min(free, pc_rxqsize - wr));
        pc_inb(b + 5);
        q.wr.set((int16_t)((wr + k) & qmask));
    } else {
        q.full.set(1);
    }
    pc_outb(0x20, 0x20);
}

// After the reader made room: a receiver stopped by a full ring goes on.
void resume(int p, int rd) {
    v24queue& q = v24queue_[p];
    wrseen[p] = q.wr.get();
    if (held(p, rd) > qmask - room) return;
    q.full.set(0);
    pc_outb(bases[p] + 1, 0x01);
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

const pc_isr isrs[4] = {v24isr1, v24isr2, v24isr3, v24isr4};

}  // namespace

// A handler runs for every run of bytes received: where the whole program
// is optimised as one, the register reads and the end of interrupt are
// built into it.
[[gnu::flatten]] void v24isr1() { isr(0); }
[[gnu::flatten]] void v24isr2() { isr(1); }
[[gnu::flatten]] void v24isr3() { isr(2); }
[[gnu::flatten]] void v24isr4() { isr(3); }

void v24settap(v24tapfn fn) { tap = fn; }

int v24base(int port) { return bases[port & 3]; }

void v24setintr(int port) {
    port &= 3;
    int b = bases[port];
    pc_cli();
    pc_inb(b);
    pc_inb(b + 5);
    pc_outb(b + 4, pc_inb(b + 4) | 0x08);
    pc_outb(b + 1, 0x01);
    int mask = pc_inb(0x21);
    v24oldvect[port] = pc_getvect(vects[port]);
    pc_setvect(vects[port], isrs[port]);
    pc_outb(0x21, mask & ~masks[port]);
    v24queue_[port].wr.set(0);
    v24queue_[port].rd.set(0);
    v24queue_[port].full.set(0);
    rdseen[port] = wrseen[port] = 0;
    pc_inb(b);
    pc_inb(b + 2);
    pc_inb(b + 5);
    pc_inb(b + 6);
    pc_sti();
}

void v24clintr(int port) {
    port &= 3;
    int b = bases[port];
    pc_cli();
    int mask = pc_inb(0x21);
    pc_outb(b + 1, 0x00);
    pc_outb(b + 4, pc_inb(b + 4) & ~0x08);
    pc_setvect(vects[port], v24oldvect[port]);
    pc_outb(0x21, mask | masks[port]);
    v24queue_[port].full.set(0);   // a port no longer read is not let go on
    pc_sti();
}

// An empty ring with the receiver stopped lets it go on, as waiting() does:
// a reader that only asks for the size would wait for bytes forever.
int v24qsize(int port) {
    port &= 3;
    int rd = v24queue_[port].rd.get();
    wrseen[port] = v24queue_[port].wr.get();
    int n = held(port, rd);
    if (n == 0 && v24queue_[port].full.get()) resume(port, rd);
    return n;
}

int v24qempty(int port) { return waiting(port & 3) == 0; }

void v24qclear(int port) {
    port &= 3;
    v24queue& q = v24queue_[port];
    // With the handler held off, a receiver that found the ring full has
    // said so before the ring is emptied, and is let go on. What the line
    // still holds for the ring goes too.
    pc_cli();
    pc_purge(port);
    q.wr.set(0);
    q.rd.set(0);
    wrseen[port] = 0;
    if (q.full.get()) resume(port, 0);
    pc_sti();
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

void v24putc(int port, unsigned char c) {
    int b = bases[port & 3];
    pc_cli();
    while (!(pc_inb(b + 5) & 0x20)) {
        // the transmitter is busy for at most one character time
    }
    pc_outb(b, c);
    pc_sti();
}

void v24sends(int port, const char* s) {
    while (*s) v24putc(port, (unsigned char)*s++);
}

void v24sendarray(int port, const unsigned char* buf, int n) {
    if (n <= 0) return;
    pc_cli();
    pc_outsb(bases[port & 3], buf, n);
    pc_sti();
}

void v24printf(int port, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(v24pbuf, sizeof v24pbuf, fmt, ap);
    va_end(ap);
    v24sends(port, v24pbuf);
}

}  // namespace rq5
