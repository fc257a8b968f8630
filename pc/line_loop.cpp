// line_loop.cpp - the loopback plug "loop": TX to RX, DTR to DCD and DSR,
// RTS to CTS.
//
// What is sent comes back on the port's own receive thread, as from a
// device. The plug keeps every byte the receive side has not taken yet, so
// a full receive queue only delays them.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "line.h"

namespace rq5 {

namespace {

struct plug {
    int port = 0;
    std::mutex m;
    std::condition_variable cv;
    std::string pending;          // sent, not yet taken by the receive side
    bool held = false;            // the receive side left bytes: wait for resume
    unsigned resumes = 0;         // a resume that comes while bytes are handed over counts
    bool stop = false;
    long speed = 9600;
    int lcr = 0x03;
    int mcr = 0;
    std::thread rx;
};

plug* plugs[4];

void rxloop(plug* p) {
    std::unique_lock<std::mutex> l(p->m);
    for (;;) {
        p->cv.wait(l, [p] { return p->stop || (!p->held && !p->pending.empty()); });
        if (p->stop) return;
        std::string b;
        b.swap(p->pending);
        unsigned r = p->resumes;
        l.unlock();
        int n = uart_rx(p->port, (const uint8_t*)b.data(), (int)b.size());
        l.lock();
        if (n < (int)b.size()) {
            p->pending.insert(0, b, n, std::string::npos);
            p->held = p->resumes == r;
        }
    }
}

int lopen(int port, const char*, char*, int) {
    plug* p = new plug;
    p->port = port;
    plugs[port] = p;
    p->rx = std::thread(rxloop, p);
    return 0;
}

void lclose(int port) {
    plug* p = plugs[port];
    {
        std::lock_guard<std::mutex> g(p->m);
        p->stop = true;
    }
    p->cv.notify_all();
    p->rx.join();
    plugs[port] = nullptr;
    delete p;
}

void lgetline(int port, long* speed, int* lcr) {
    plug* p = plugs[port];
    std::lock_guard<std::mutex> g(p->m);
    *speed = p->speed;
    *lcr = p->lcr;
}

void lsetline(int port, long speed, int lcr) {
    plug* p = plugs[port];
    std::lock_guard<std::mutex> g(p->m);
    if (speed > 0) p->speed = speed;
    p->lcr = lcr;
}

void lsetmcr(int port, int mcr) {
    plug* p = plugs[port];
    {
        std::lock_guard<std::mutex> g(p->m);
        p->mcr = mcr;
    }
    pc_wake();
}

int lmsr(int port) {
    plug* p = plugs[port];
    std::lock_guard<std::mutex> g(p->m);
    return (p->mcr & 0x01 ? 0xA0 : 0) | (p->mcr & 0x02 ? 0x10 : 0);
}

void lwrite(int port, const uint8_t* b, int n) {
    plug* p = plugs[port];
    {
        std::lock_guard<std::mutex> g(p->m);
        p->pending.append((const char*)b, n);
    }
    p->cv.notify_all();
}

void lresume(int port) {
    plug* p = plugs[port];
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->held = false;
        p->resumes++;
    }
    p->cv.notify_all();
}

}  // namespace

extern const lineops line_loop = {"loop", lopen, lclose, lgetline, lsetline, lsetmcr, lmsr, lwrite, lresume, nullptr};

}  // namespace rq5
