// uart.cpp - the COM ports' lines as calls, each port's receive ring, and
// the 8250 UARTs and the 8259 as register views over the same lines.
//
// Speed (any the device takes), format, control lines, flow control, break
// and purge are calls on the line; the divisor latch and the line and modem
// control registers are views of them for a program that writes registers.
// The transmit register feeds the backend's output. A backend hands its
// received runs to uart_rx(), which copies them into the port's ring as far
// as it has room, or gives them to a handler that reads the UART itself.
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "line.h"
#include "pc.h"

namespace rq5 {

namespace {

constexpr int bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int vects[4] = {0x0C, 0x0B, 0x0C, 0x0B};
const int irqbits[4] = {0x10, 0x08, 0x10, 0x08};
const int txcap = 4096;

// The program's registers of a port; only the program touches them.
struct uart {
    bool opened = false;
    const lineops* ops = nullptr;
    std::string dev;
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

// The receive side. A delivery holds rxoff while it copies a run into the
// ring or runs the handler, and pc_cli holds it for the program.
std::mutex rxoff;
std::atomic<pc_rxring*> rings[4];
std::atomic<pc_isr> handlers[4];   // a handler that gets the runs in place of the ring
std::atomic<bool> dlab[4];         // DLAB: RBR is the divisor latch
std::atomic<int> rbrs[4];          // the byte a handler read last
// The run a handler reads at RBR while it runs, on the delivering thread
// and under rxoff: the register reads of that thread alone are its.
std::atomic<std::thread::id> rxthread;
int rxport = -1;
const uint8_t* rxp;
int rxn;
const int qmask = pc_rxqsize - 1;

// The error bits, cleared by the read as the 8250 clears them; the look
// first, since the receive handler reads the register at every byte.
inline int errs(int port) {
    return lineerr[port].load(std::memory_order_relaxed) ? lineerr[port].exchange(0) : 0;
}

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

// Whether a handler gets the port's runs: one is at its vector and its
// interrupt is let through. Then the line is asked to go on, since it may
// hold what the handler left, and this is how the handler says it has room.
void sethandler(int port) {
    const uart& u = com[port];
    pc_isr h = vectab[vects[port]];
    bool on = (u.ier & 1) && (u.mcr & 0x08) && !(picmask & irqbits[port]) && h;
    handlers[port].store(on ? h : nullptr);
    if (on && u.ops) u.ops->resume(port);
}

void sethandlers() {
    for (int i = 0; i < 4; i++)
        if (com[i].opened) sethandler(i);
}

void setlcr(uart& u, int port, int value) {
    u.lcr = value;
    dlab[port].store((value & 0x80) != 0, std::memory_order_relaxed);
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

// Outside a handler the receiver holds nothing: no data ready, no
// interrupt waiting.
inline int readreg(uart& u, int p, int reg) {
    switch (reg) {
    case 0: return (u.lcr & 0x80) ? u.dll : rbrs[p].load(std::memory_order_relaxed);
    case 1: return (u.lcr & 0x80) ? u.dlm : u.ier;
    case 2: return 0x01;
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: return 0x60 | errs(p);   // the transmitter always takes a byte
    case 6: return u.ops ? u.ops->msr(p) : 0;
    default: return u.scr;
    }
}

// A handler's own RBR, LSR and IIR, while it runs on this thread.
inline bool handlerreg(int addr, int* reg) {
    if (rxthread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (addr < bases[rxport] || addr > bases[rxport] + 5 || dlab[rxport].load(std::memory_order_relaxed)) return false;
    *reg = addr - bases[rxport];
    return *reg == 0 || *reg == 2 || *reg == 5;
}

void outreg(uart& u, int p, int reg, int value) {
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
        sethandler(p);
        break;
    case 3:
        setlcr(u, p, value);
        applyline(u, p);
        break;
    case 4: {
        int old = u.mcr;
        u.mcr = value & 0x1F;
        if (((old ^ u.mcr) & 0x03) && u.ops) {
            flushport(u, p);
            u.ops->setmcr(p, u.mcr & 0x03);
        }
        sethandler(p);
        break;
    }
    case 7: u.scr = value; break;
    default: break;
    }
}

// What fits of n bytes before rd, copied into the ring in one or two
// pieces where it wraps; wr stays one short of rd.
int put(pc_rxring& r, int rd, const uint8_t* p, int n) {
    int wr = r.wr.get();
    int k = std::min(n, (rd - wr - 1) & qmask);
    int first = std::min(k, pc_rxqsize - wr);
    std::memcpy(r.buf + wr, p, first);
    std::memcpy(r.buf, p + first, k - first);
    r.wr.set((int16_t)((wr + k) & qmask));
    return k;
}

// A run into the ring. Without room the line is told to hold the rest:
// `full` goes up before a last look at rd, and the program looks at it
// after it moved rd, so that one of the two sees the other.
int intoring(pc_rxring& r, const uint8_t* p, int n) {
    int k = put(r, r.rd.get(), p, n);
    if (k < n) {
        r.full.mark(1);
        k += put(r, r.rd.look(), p + k, n - k);
    }
    return k;
}

// A run through the handler, which reads it at RBR: until all is read, or
// a call reads nothing (its queue is full).
int byhandler(int port, pc_isr isr, const uint8_t* p, int n) {
    rxport = port;
    rxp = p;
    rxn = n;
    rxthread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    while (rxn) {
        int before = rxn;
        isr();
        if (rxn == before) break;
    }
    rxthread.store(std::thread::id(), std::memory_order_relaxed);
    rxp = nullptr;
    return n - rxn;
}

}  // namespace

int pc_inb(int addr) {
    int reg;
    if (handlerreg(addr, &reg)) {
        if (reg == 0) {
            if (rxn) {
                rbrs[rxport].store(*rxp++, std::memory_order_relaxed);
                rxn--;
            }
            return rbrs[rxport].load(std::memory_order_relaxed);
        }
        if (reg == 2) return rxn ? 0x04 : 0x01;
        return 0x60 | (rxn ? 1 : 0) | errs(rxport);
    }
    if (addr == 0x21) return picmask;
    int p = portof(addr, &reg);
    if (p < 0) return 0xFF;
    return readreg(use(p), p, reg);
}

// A byte that came with a line error is read alone, so that the line
// status read after it shows the error with that byte.
int pc_insb(int addr, uint8_t* p, int n) {
    int reg;
    if (n <= 0 || !handlerreg(addr, &reg) || reg != 0 || !rxn) return 0;
    int k = lineerr[rxport].load(std::memory_order_relaxed) ? 1 : std::min(n, rxn);
    std::memcpy(p, rxp, k);
    rxp += k;
    rxn -= k;
    rbrs[rxport].store(p[k - 1], std::memory_order_relaxed);
    return k;
}

void pc_outb(int addr, int value) {
    if (addr == 0x20) return;   // end of interrupt
    value &= 0xFF;
    if (addr == 0x21) {
        picmask = value;
        sethandlers();
        return;
    }
    int reg;
    int p = portof(addr, &reg);
    if (p >= 0) outreg(use(p), p, reg, value);
}

void pc_outsb(int addr, const uint8_t* p, int n) {
    int reg;
    int port = portof(addr, &reg);
    if (port < 0 || reg != 0) {
        while (n-- > 0) pc_outb(addr, *p++);
        return;
    }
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
    uart& u = use(port);
    setlcr(u, port, (u.lcr & 0x40) | lcr);   // a break on stays on
    setlatch(u, speed);
    u.divset = false;
    setspeed(u, port, speed);
}

void pc_getline(int port, long* speed, int* dbits, int* parity, int* stopbits) {
    int lcr = 0x03;
    long sp = 0;
    if (port >= 0 && port <= 3) {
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
    return use(port).mcr & 0x03;
}

int pc_modem(int port) {
    if (port < 0 || port > 3) return 0;
    uart& u = use(port);
    return u.ops ? u.ops->msr(port) : 0;
}

void pc_setflow(int port, int flow) {
    if (port < 0 || port > 3) return;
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
    return use(port).flow;
}

void pc_setbreak(int port, int on) {
    if (port < 0 || port > 3) return;
    uart& u = use(port);
    setlcr(u, port, on ? u.lcr | 0x40 : u.lcr & ~0x40);
    applyline(u, port);
}

// What waits to be sent goes after the purge: the answer to it is kept. A
// run that waited to be delivered across it is dropped.
void pc_purge(int port) {
    if (port < 0 || port > 3) return;
    uart& u = use(port);
    purges[port]++;
    if (u.ops && u.ops->purge) u.ops->purge(port);
}

pc_isr pc_getvect(int vec) { return vectab[vec & 0xFF]; }

void pc_setvect(int vec, pc_isr handler) {
    vectab[vec & 0xFF] = handler;
    sethandlers();
}

void pc_cli() { rxoff.lock(); }

void pc_sti() { rxoff.unlock(); }

void pc_setrx(int port, pc_rxring* r) {
    if (port >= 0 && port <= 3) rings[port].store(r);
}

// The line delivers what it holds on this thread where it can: then no
// thread is woken for each refill of the ring.
void pc_rxroom(int port) {
    if (port < 0 || port > 3) return;
    const lineops* o = com[port].ops;
    if (o && !(o->deliver && o->deliver(port))) o->resume(port);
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
    if (port < 0 || port > 3 || n <= 0) return 0;
    int taken = 0;
    unsigned purge = purges[port].load();
    {
        std::lock_guard<std::mutex> g(rxoff);
        if (purges[port].load() != purge) return n;   // read before the purge: gone with it
        pc_isr isr = handlers[port].load();
        pc_rxring* r = rings[port].load();
        taken = isr ? byhandler(port, isr, p, n) : r ? intoring(*r, p, n) : 0;
    }
    if (taken < n) stalls[port].fetch_add(1, std::memory_order_relaxed);
    // A stop wakes the program as well: it may have emptied the ring
    // meanwhile, and must let the line go on.
    pc_wake();
    return taken;
}

void uart_lineerr(int port, int bits) {
    if (port >= 0 && port <= 3 && (bits & 0x1E)) lineerr[port].fetch_or(bits & 0x1E);
}

void uart_flush() {
    // The idle call comes on every pass of the main loop.
    if (!com[0].ntx && !com[1].ntx && !com[2].ntx && !com[3].ntx) return;
    for (int i = 0; i < 4; i++) flushport(com[i], i);
}

// The backends are closed with the receive side on: a receive thread may
// be waiting for it inside uart_rx, and a close waits for that thread to
// end.
void uart_closeall() {
    const lineops* ops[4] = {};
    {
        std::lock_guard<std::mutex> g(rxoff);
        for (int i = 0; i < 4; i++) {
            uart& u = com[i];
            flushport(u, i);
            ops[i] = u.ops;
            u = uart();
            gone[i] = false;
            lineerr[i] = 0;
            rings[i] = nullptr;
            handlers[i] = nullptr;
            dlab[i] = false;
            rbrs[i] = 0;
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
