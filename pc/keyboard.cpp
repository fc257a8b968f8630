// keyboard.cpp - the BIOS keyboard: the host terminal's input decoded into
// a key buffer, as the keyboard interrupt fills the BIOS buffer, so that
// looking for a key costs no system call.
//
// The main thread reads the input itself while it sleeps in pc_wait, so
// that a key wakes one thread; a reader thread reads it while the main
// thread is busy, and ends a lone ESC after its pause. One lock keeps the
// two in turn over the input and the decoder; the buffer's atomic indices
// keep the main thread's takes apart from the puts. When the buffer is
// nearly full the input is left to the terminal: no key is lost to a
// paste. After a stop signal every read gives Esc, so that an open dialog
// closes and the program ends through its normal steps.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host.h"
#include "keydec.h"
#include "line.h"
#include "pc.h"

namespace rq5 {

namespace {

const unsigned ringsize = 256;
const unsigned roomneeded = 128;   // free slots before a read: more than one read can yield
const int pausems = 50;            // the pause after which a lone ESC is Esc
const unsigned keyesc = 0x011B;

unsigned ring[ringsize];
std::atomic<unsigned> head{0};     // next slot to fill (reader thread)
std::atomic<unsigned> tail{0};     // next slot to take (main thread)
std::atomic<int> wantroom{0};      // the reader thread waits for free slots

std::thread reader;
int ctlfd = -1;                    // wakes the reader thread for stop and pause
std::mutex mu;
std::condition_variable cv;
bool quit, paused, parked;         // under mu

std::atomic<int> prefix{0};        // the command prefix, 0 none

// The input not yet decoded, under inm, and when it last grew.
std::mutex inm;
uint8_t inbuf[keyseqmax + 64];
int have;
std::chrono::steady_clock::time_point lastin;

unsigned room() { return ringsize - (head.load() - tail.load()); }

void put(unsigned* keys, int n) {
    static int held;   // a command prefix waits for its key
    n = keyprefix(keys, n, prefix.load(std::memory_order_relaxed), &held);
    if (n == 0) return;
    unsigned h = head.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++) ring[(h + i) % ringsize] = keys[i];
    head.store(h + n, std::memory_order_release);
    pc_wake();
}

// What is left of the pause after the input last grew, in ms; with inm held.
int pauseleft() {
    auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastin);
    return std::max(0, pausems - (int)gone.count());
}

// One read of what the terminal has ready, decoded into the buffer, with
// inm held: false when it had nothing. The look first, since the other
// thread may have taken what woke this one.
bool readin() {
    pollfd pf{STDIN_FILENO, POLLIN, 0};
    if (poll(&pf, 1, 0) <= 0 || !(pf.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    unsigned keys[sizeof inbuf];
    int nk = 0;
    ssize_t want = (ssize_t)sizeof inbuf - have;
    ssize_t got = read(STDIN_FILENO, inbuf + have, want);
    if (got < 0) return false;
    if (got == 0) {   // the terminal is gone: end as on a hang-up
        term_stop.store(1);
        pc_wake();
        return false;
    }
    have += (int)got;
    lastin = std::chrono::steady_clock::now();
    int used = keydec(inbuf, have, got < want ? keywrite : 0, keys, &nk);
    for (int i = used; i < have; i++) inbuf[i - used] = inbuf[i];
    have -= used;
    put(keys, nk);
    return true;
}

// The main thread's read while it waits; the reader thread's turn when it
// holds the lock, or when the buffer has no room for a read.
line_watch inwatch = {[](void*) {
                          std::unique_lock<std::mutex> l(inm, std::try_to_lock);
                          if (l.owns_lock() && room() >= roomneeded) readin();
                      },
                      nullptr};

void nudge() {
    uint64_t one = 1;
    ssize_t r = write(ctlfd, &one, sizeof one);
    (void)r;
}

// Waits, under mu, while a pause is asked for or the buffer is too full.
// Returns false when the thread is to end.
bool mayread() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
        if (quit) return false;
        if (paused) {
            parked = true;
            cv.notify_all();
            cv.wait(lk, [] { return !paused || quit; });
            parked = false;
            continue;
        }
        if (room() >= roomneeded) return true;
        wantroom.store(1);
        cv.wait(lk, [] { return quit || paused || room() >= roomneeded; });
        wantroom.store(0);
    }
}

void run() {
    // Signals are the main thread's; a fault here still reaches the handler
    // that gives the terminal back.
    sigset_t set;
    sigfillset(&set);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (mayread() && !term_stop.load()) {
        int wait;
        {
            std::lock_guard<std::mutex> g(inm);
            wait = have ? pauseleft() : -1;
        }
        pollfd pf[2] = {{STDIN_FILENO, POLLIN, 0}, {ctlfd, POLLIN, 0}};
        int r = poll(pf, 2, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pf[1].revents) {
            uint64_t v;
            ssize_t got = read(ctlfd, &v, sizeof v);
            (void)got;
            continue;
        }
        std::lock_guard<std::mutex> g(inm);
        // The pause passed with nothing more: what is left is a key of its own.
        if (readin() || !have || pauseleft() > 0) continue;
        unsigned keys[sizeof inbuf];
        int nk = 0;
        keydec(inbuf, have, 1, keys, &nk);
        have = 0;
        put(keys, nk);
    }
    {
        std::lock_guard<std::mutex> g(mu);
        parked = true;   // gone for good: a pause need not wait for it
    }
    cv.notify_all();
}

}  // namespace

int kb_start() {
    if (ctlfd < 0) ctlfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ctlfd < 0) return -1;
    quit = paused = parked = false;
    head.store(0);
    tail.store(0);
    have = 0;
    reader = std::thread(run);
    pc_watch(STDIN_FILENO, &inwatch);
    return 0;
}

void kb_stop() {
    if (!reader.joinable()) return;
    pc_unwatch(STDIN_FILENO);
    {
        std::lock_guard<std::mutex> g(mu);
        quit = true;
    }
    cv.notify_all();
    nudge();
    reader.join();
}

void kb_pause() {
    if (!reader.joinable()) return;
    std::unique_lock<std::mutex> lk(mu);
    paused = true;
    cv.notify_all();
    nudge();
    cv.wait(lk, [] { return parked || quit; });
}

void kb_resume() {
    {
        std::lock_guard<std::mutex> g(mu);
        paused = false;
    }
    cv.notify_all();
}

void pc_keyprefix(int c) { prefix.store(c); }

int pc_keyready() {
    return term_stop.load(std::memory_order_relaxed) ||
           head.load(std::memory_order_acquire) != tail.load(std::memory_order_relaxed);
}

unsigned pc_keyread() {
    for (;;) {
        if (term_stop.load()) return keyesc;
        unsigned t = tail.load(std::memory_order_relaxed);
        if (head.load(std::memory_order_acquire) != t) {
            unsigned k = ring[t % ringsize];
            tail.store(t + 1);
            if (wantroom.load()) {
                std::lock_guard<std::mutex> g(mu);
                cv.notify_all();
            }
            return k;
        }
        pc_wait(18L * 3600);
    }
}

}  // namespace rq5
