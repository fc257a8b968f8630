// uart.cpp - the COM ports' lines as calls, and the 8250 UARTs and the
// 8259 as registers over the same line backends.
//
// Speed (any the device takes), format, control lines, flow control, break
// and purge are calls on the line; the divisor latch and the line and modem
// control registers are views of them for a program that writes registers.
// The transmit register feeds the backend's output and the backend's
// received bytes become calls of the installed receive handler. "Interrupts off" is a lock that the receive side holds
// while it runs the handler. The receiver is a FIFO that holds the chunk a
// backend hands over: a handler may take one byte an interrupt or a run of
// them with the string input.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "line.h"
#include "pc.h"

namespace rq5 {

namespace {

constexpr int bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int vects[4] = {0x0C, 0x0B, 0x0C, 0x0B};
const int irqbits[4] = {0x10, 0x08, 0x10, 0x08};
const int txcap = 4096;

// On cache lines of its own: the receive thread writes the receiver's
// registers at every byte.
struct alignas(64) uart {
    bool opened = false;
    const lineops* ops = nullptr;
    std::string dev;
    int rbr = 0;              // the byte read last
    const uint8_t* fifo = nullptr;   // received bytes not yet read, while the handler runs
    int nfifo = 0;
    bool stalled = false;     // the handler left a byte: the backend holds the rest
    int ier = 0, lcr = 0x03, mcr = 0x03, dll = 12, dlm = 0, scr = 0;
    bool divset = false;      // the divisor latch was written: it names the speed
    long speed = 9600;        // as last given to the backend
    int linelcr = 0x03;
    int flow = 0;
    uint8_t tx[txcap];
    int ntx = 0;
};

uart com[4];
std::atomic<int> stalls[4];
std::atomic<unsigned> purges[4];   // a run that waited across one is from before it
std::atomic<bool> gone[4];    // the port's device went away and is not back
std::atomic<int> lineerr[4];  // the line status register's error bits, until read
// Messages about the ports, not yet handed out, and the one handed out last.
// Backends tell them from their own threads.
const size_t msgcap = 16;
std::mutex msgm;
std::deque<std::string> msgs[4];
std::string shown[4];
std::atomic<bool> msgwait{false};
int picmask = 0xB8;           // IRQ 3 and 4 masked, as DOS leaves them
pc_isr vectab[256];
std::recursive_mutex intr;
// The UART whose receive handler runs on this thread, inside the lock, and
// the address at which the handler reads its RBR: none while DLAB is set,
// and none outside the handler.
const int noport = -0x100;
thread_local uart* rxu;
thread_local int rxbase = noport;

// The error bits, cleared by the read as the 8250 clears them; the look
// first, since the receive handler reads the register at every byte.
inline int errs(int port) {
    return lineerr[port].load(std::memory_order_relaxed) ? lineerr[port].exchange(0) : 0;
}

inline int rbrat(const uart& u, int port) { return (u.lcr & 0x80) ? noport : bases[port]; }

// The port at an address, by its block of eight registers (3F8h is block
// 7Fh): the registers are read once for every byte received.
struct portmap {
    int8_t at[0x80];
    constexpr portmap() : at() {
        for (auto& a : at) a = -1;
        for (int i = 0; i < 4; i++) at[bases[i] >> 3] = (int8_t)i;
    }
};
constexpr portmap ports;

inline int portof(int addr, int* reg) {
    if (addr < 0 || addr >= 0x400) return -1;
    *reg = addr & 7;
    return ports.at[addr >> 3];
}

void flushport(uart& u, int port) {
    int n = u.ntx;
    if (n == 0) return;
    u.ntx = 0;   // before the write: a backend may come back here
    if (u.ops) u.ops->write(port, u.tx, n);
}

// The divisor latch as the view of a speed: the 8250's divisor where its
// 1.8432 MHz clock gives the speed exactly, else 0.
void setlatch(uart& u, long speed) {
    int div = speed > 0 && speed <= 115200 && 115200 % speed == 0 ? (int)(115200 / speed) : 0;
    u.dll = div & 0xFF;
    u.dlm = (div >> 8) & 0xFF;
}

uart& openport(int port) {
    uart& u = com[port];
    u.opened = true;
    const char* dev = "";
    u.ops = line_for(port, &dev);
    u.dev = dev ? dev : "";
    std::string com = "COM" + std::to_string(port + 1);
    // A newcomer without a device sees what would give the port one.
    std::string hint = " (RQ5TERM_" + com + " names its device; loop to try)";
    if (!u.ops) {
        uart_tell(port, (com + " has no device" + hint).c_str());
        return u;
    }
    char err[200] = "";
    if (u.ops->open(port, u.dev.c_str(), err, sizeof err) != 0) {
        bool none = !std::strcmp(err, "no such device");
        uart_tell(port, (com + " " + u.dev + ": " + err + (none ? hint : "")).c_str());
        u.ops = nullptr;
        return u;
    }
    if (err[0]) uart_tell(port, (com + " " + u.dev + ": " + err).c_str());   // a notice
    long sp = 0;
    int l = 0x03;
    u.ops->getline(port, &sp, &l);
    setlatch(u, sp);
    u.lcr = l & 0x7F;
    u.speed = sp;
    u.linelcr = u.lcr;
    // A device comes up with DTR and RTS on, as the system raises them at
    // open; RTS stays so unless the program switches it.
    u.ops->setmcr(port, u.mcr & 0x03);
    return u;
}

// A port is opened when the program first touches one of its registers.
inline uart& use(int port) {
    uart& u = com[port];
    return u.opened ? u : openport(port);
}

// A port whose backend holds bytes gets them delivered again once the
// handler may run: after IER, OUT2, the mask or the vector changed, and when
// the driver writes IER to say its queue has room. The ports to go on, for
// kick() once the caller has let the lock go.
int unstall() {
    int m = 0;
    for (int i = 0; i < 4; i++) {
        uart& u = com[i];
        if (u.stalled && u.ops) {
            u.stalled = false;
            m |= 1 << i;
        }
    }
    return m;
}

// As a UART interrupts the moment its interrupt is let through, a backend
// that can hands its bytes over on this thread at once: then no thread is
// woken for each refill of the queue. With interrupts off or inside a
// handler, or when the backend cannot, its own thread delivers, once the
// lock is free.
thread_local int clidepth;

void kick(int m) {
    for (int i = 0; i < 4; i++) {
        if (!(m & 1 << i)) continue;
        const lineops* o = com[i].ops;   // set: unstall() marks only ports with a backend
        if (!(clidepth == 0 && !rxu && o->deliver && o->deliver(i))) o->resume(i);
    }
}

// The backend is given the speed and the line-control bits where they
// differ from what it was last given. A speed the device refused reads back
// as the one it kept.
void setspeed(uart& u, int port, long sp) {
    if (sp == u.speed && u.lcr == u.linelcr) return;
    u.speed = sp;
    u.linelcr = u.lcr;
    if (!u.ops) return;
    flushport(u, port);
    u.ops->setline(port, sp, u.lcr);
    long got;
    int l;
    u.ops->getline(port, &got, &l);
    if (sp > 0 && got > 0 && got != sp) {
        setlatch(u, got);
        u.speed = got;
    }
}

// The backend follows the speed and the line-control bits whenever DLAB is
// clear and they differ from what it was last given; a divisor written
// since names the speed.
void applyline(uart& u, int port) {
    if (u.lcr & 0x80) return;
    int div = u.dlm << 8 | u.dll;
    long sp = !u.divset ? u.speed : div ? 115200 / div : 0;
    u.divset = false;
    setspeed(u, port, sp);
}

inline int readreg(uart& u, int p, int reg) {
    switch (reg) {
    case 0: return (u.lcr & 0x80) ? u.dll : u.rbr;
    case 1: return (u.lcr & 0x80) ? u.dlm : u.ier;
    case 2: return (u.nfifo && (u.ier & 1)) ? 0x04 : 0x01;
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: return 0x60 | (u.nfifo ? 1 : 0) | errs(p);   // the transmitter always takes a byte
    case 6: return u.ops ? u.ops->msr(p) : 0;
    default: return u.scr;
    }
}

// Any register but the handler's own RBR and LSR. Inside the handler the
// lock is held already, and no register read there opens a port.
[[gnu::noinline]] int inslow(int addr) {
    if (addr == 0x21) return picmask;
    int reg;
    int p = portof(addr, &reg);
    if (p < 0) return 0xFF;
    if (rxu) return readreg(com[p], p, reg);
    std::lock_guard<std::recursive_mutex> g(intr);
    return readreg(use(p), p, reg);
}

// A register write with the lock held: the ports to go on.
int outreg(uart& u, int p, int reg, int value) {
    int go = 0;
    switch (reg) {
    case 0:
        if (u.lcr & 0x80) {
            u.dll = value;
            u.divset = true;
            break;
        }
        u.tx[u.ntx++] = (uint8_t)value;
        if (u.ntx == txcap) flushport(u, p);
        break;
    case 1:
        if (u.lcr & 0x80) {
            u.dlm = value;
            u.divset = true;
            break;
        }
        u.ier = value & 0x0F;
        go = unstall();
        break;
    case 3:
        u.lcr = value;
        if (rxu == &u) rxbase = rbrat(u, p);
        applyline(u, p);
        break;
    case 4: {
        int old = u.mcr;
        u.mcr = value & 0x1F;
        if (((old ^ u.mcr) & 0x03) && u.ops) {
            flushport(u, p);
            u.ops->setmcr(p, u.mcr & 0x03);
        }
        go = unstall();
        break;
    }
    case 7: u.scr = value; break;
    default: break;
    }
    return go;
}

}  // namespace

// The receive handler reads its port's RBR and LSR for every byte: that
// path comes first and touches nothing else.
int pc_inb(int addr) {
    if (addr == rxbase) {
        if (rxu->nfifo) {
            rxu->rbr = *rxu->fifo++;
            rxu->nfifo--;
        }
        return rxu->rbr;
    }
    if (addr == rxbase + 5) return 0x60 | (rxu->nfifo ? 1 : 0) | errs((int)(rxu - com));
    return inslow(addr);
}

// A byte that came with a line error is read alone, so that the line
// status read after it shows the error with that byte.
int pc_insb(int addr, uint8_t* p, int n) {
    if (addr != rxbase || n <= 0 || !rxu->nfifo) return 0;
    int port = (int)(rxu - com);
    int k = lineerr[port].load(std::memory_order_relaxed) ? 1 : std::min(n, rxu->nfifo);
    std::memcpy(p, rxu->fifo, k);
    rxu->fifo += k;
    rxu->nfifo -= k;
    rxu->rbr = p[k - 1];
    return k;
}

void pc_outb(int addr, int value) {
    if (addr == 0x20) return;   // end of interrupt
    value &= 0xFF;
    int go = 0;
    {
        std::lock_guard<std::recursive_mutex> g(intr);
        if (addr == 0x21) {
            picmask = value;
            go = unstall();
        } else {
            int reg;
            int p = portof(addr, &reg);
            if (p < 0) return;
            go = outreg(use(p), p, reg, value);
        }
    }
    kick(go);
}

void pc_outsb(int addr, const uint8_t* p, int n) {
    int reg;
    int port = portof(addr, &reg);
    if (port < 0 || reg != 0) {
        while (n-- > 0) pc_outb(addr, *p++);
        return;
    }
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    if (u.lcr & 0x80) {   // the divisor latch: only the last byte stays
        if (n > 0) u.dll = p[n - 1];
        u.divset = true;
        return;
    }
    while (n > 0) {
        int k = std::min(n, txcap - u.ntx);
        std::memcpy(u.tx + u.ntx, p, k);
        u.ntx += k;
        p += k;
        n -= k;
        if (u.ntx == txcap) flushport(u, port);
    }
}

void pc_setline(int port, long speed, int dbits, int parity, int stopbits) {
    if (port < 0 || port > 3) return;
    int lcr = dbits == 5 ? 0x00 : dbits == 6 ? 0x01 : dbits == 7 ? 0x02 : 0x03;
    if (stopbits == 2) lcr |= 0x04;
    // parity 1 even, 3 mark and 4 space (stick parity), any other odd
    if (parity != 0) lcr |= 0x08;
    if (parity == 1 || parity == 4) lcr |= 0x10;
    if (parity == 3 || parity == 4) lcr |= 0x20;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    u.lcr = (u.lcr & 0x40) | lcr;   // a break on stays on
    if (rxu == &u) rxbase = rbrat(u, port);
    setlatch(u, speed);
    u.divset = false;
    setspeed(u, port, speed);
}

void pc_getline(int port, long* speed, int* dbits, int* parity, int* stopbits) {
    int lcr = 0x03;
    long sp = 0;
    if (port >= 0 && port <= 3) {
        std::lock_guard<std::recursive_mutex> g(intr);
        uart& u = use(port);
        lcr = u.lcr;
        sp = u.speed;
    }
    *speed = sp;
    *dbits = 5 + (lcr & 0x03);
    *stopbits = (lcr & 0x04) ? 2 : 1;
    int p = (lcr >> 3) & 0x07;
    *parity = p == 1 ? 2 : p == 3 ? 1 : p == 5 ? 3 : p == 7 ? 4 : 0;
}

void pc_setctl(int port, int ctl) {
    if (port < 0 || port > 3) return;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    int old = u.mcr;
    u.mcr = (u.mcr & ~0x03) | (ctl & 0x03);
    if (((old ^ u.mcr) & 0x03) && u.ops) {
        flushport(u, port);
        u.ops->setmcr(port, u.mcr & 0x03);
    }
}

int pc_getctl(int port) {
    if (port < 0 || port > 3) return 0;
    std::lock_guard<std::recursive_mutex> g(intr);
    return use(port).mcr & 0x03;
}

int pc_modem(int port) {
    if (port < 0 || port > 3) return 0;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    return u.ops ? u.ops->msr(port) : 0;
}

void pc_setflow(int port, int flow) {
    if (port < 0 || port > 3) return;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    if (flow == u.flow) return;
    u.flow = flow;
    if (u.ops && u.ops->setflow) {
        flushport(u, port);
        u.ops->setflow(port, flow);
    }
}

int pc_getflow(int port) {
    if (port < 0 || port > 3) return 0;
    std::lock_guard<std::recursive_mutex> g(intr);
    return use(port).flow;
}

void pc_setbreak(int port, int on) {
    if (port < 0 || port > 3) return;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    u.lcr = on ? u.lcr | 0x40 : u.lcr & ~0x40;
    applyline(u, port);
}

// What waits to be sent goes after the purge: the answer to it is kept.
void pc_purge(int port) {
    if (port < 0 || port > 3) return;
    std::lock_guard<std::recursive_mutex> g(intr);
    uart& u = use(port);
    purges[port]++;
    if (u.ops && u.ops->purge) u.ops->purge(port);
}

pc_isr pc_getvect(int vec) { return vectab[vec & 0xFF]; }

void pc_setvect(int vec, pc_isr handler) {
    int go;
    {
        std::lock_guard<std::recursive_mutex> g(intr);
        vectab[vec & 0xFF] = handler;
        go = unstall();
    }
    kick(go);
}

void pc_cli() {
    intr.lock();
    clidepth++;
}

void pc_sti() {
    clidepth--;
    intr.unlock();
}

const char* pc_portmsg(int port) {
    if (port < 0 || port > 3 || !msgwait.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> g(msgm);
    if (msgs[port].empty()) return nullptr;
    shown[port] = std::move(msgs[port].front());
    msgs[port].pop_front();
    msgwait = !(msgs[0].empty() && msgs[1].empty() && msgs[2].empty() && msgs[3].empty());
    return shown[port].c_str();
}

void uart_tell(int port, const char* msg) {
    if (port < 0 || port > 3) return;
    {
        std::lock_guard<std::mutex> g(msgm);
        if (msgs[port].size() == msgcap) msgs[port].pop_front();
        msgs[port].push_back(msg);
        msgwait = true;
    }
    pc_wake();
}

int pc_portup(int port) {
    if (port < 0 || port > 3) return 0;
    return use(port).ops && !gone[port].load();
}

int pc_portdcd(int port) {
    if (port < 0 || port > 3) return 1;
    const lineops* o = use(port).ops;
    return !o || !o->hasdcd || o->hasdcd(port);
}

void uart_gone(int port, bool isgone, bool quiet) {
    if (port < 0 || port > 3 || gone[port].exchange(isgone) == isgone) return;
    if (quiet) {
        pc_wake();
        return;
    }
    uart_tell(port, ("COM" + std::to_string(port + 1) + " " + com[port].dev +
                     (isgone ? ": the device is gone" : ": the device is back")).c_str());
}

const char* pc_portdev(int port) {
    if (port < 0 || port > 3) return "";
    if (com[port].opened) return com[port].dev.c_str();
    const char* dev = "";
    line_for(port, &dev);
    return dev ? dev : "";
}

int uart_stalls(int port) {
    return port < 0 || port > 3 ? 0 : stalls[port].load(std::memory_order_relaxed);
}

int uart_rx(int port, const uint8_t* p, int n) {
    if (port < 0 || port > 3) return 0;
    int taken = 0;
    bool left = false;
    unsigned purge = purges[port].load();
    {
        std::lock_guard<std::recursive_mutex> g(intr);
        if (purges[port].load() != purge) return n;   // read before the purge: gone with it
        uart& u = com[port];
        pc_isr isr = vectab[vects[port]];
        bool on = (u.ier & 1) && (u.mcr & 0x08) && !(picmask & irqbits[port]) && isr;
        if (!on) {
            u.stalled = true;
            return 0;
        }
        // The program starts on a chunk bigger than its queue while the
        // rest goes in; a smaller chunk goes in sooner than the program
        // would wake for it.
        if (n >= pc_rxqsize) pc_wake();
        rxu = &u;
        rxbase = rbrat(u, port);
        u.fifo = p;
        u.nfifo = n;
        while (u.nfifo) {
            int before = u.nfifo;
            isr();
            if (u.nfifo == before) {   // none read: the queue is full
                u.stalled = left = true;
                stalls[port].fetch_add(1, std::memory_order_relaxed);
                break;
            }
        }
        taken = n - u.nfifo;
        u.fifo = nullptr;
        u.nfifo = 0;
        rxu = nullptr;
        rxbase = noport;
    }
    // A stop wakes the program as well: it may have emptied the queue
    // meanwhile, and must let the receiver go on.
    if (taken || left) pc_wake();
    return taken;
}

void uart_lineerr(int port, int bits) {
    if (port >= 0 && port <= 3 && (bits & 0x1E)) lineerr[port].fetch_or(bits & 0x1E);
}

void uart_flush() {
    // Only the program's own thread fills and empties the transmit buffers,
    // so it may look at them without the lock: the idle call comes on
    // every pass of the main loop.
    if (!com[0].ntx && !com[1].ntx && !com[2].ntx && !com[3].ntx) return;
    std::lock_guard<std::recursive_mutex> g(intr);
    for (int i = 0; i < 4; i++) flushport(com[i], i);
}

// The backends are closed outside the lock: a receive thread may be waiting
// for it inside uart_rx, and a close waits for that thread to end.
void uart_closeall() {
    const lineops* ops[4] = {};
    {
        std::lock_guard<std::recursive_mutex> g(intr);
        for (int i = 0; i < 4; i++) {
            uart& u = com[i];
            flushport(u, i);
            ops[i] = u.ops;
            u = uart();
            gone[i] = false;
            lineerr[i] = 0;
        }

        picmask = 0xB8;
        std::memset(vectab, 0, sizeof vectab);
    }
    for (int i = 0; i < 4; i++)
        if (ops[i]) ops[i]->close(i);
    std::lock_guard<std::mutex> m(msgm);
    for (auto& q : msgs) q.clear();
    msgwait = false;
}

}  // namespace rq5
