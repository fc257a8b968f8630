// serial_watch.cpp - the modem-line watcher. A thread per device keeps
// the modem lines in a cache, since reading them can cost a USB round
// trip; it sleeps in TIOCMIWAIT, or looks twice a second where the driver
// gives no change notice.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

#include "serial.h"

namespace rq5::serial {

namespace {

const int msrbits = TIOCM_CD | TIOCM_RNG | TIOCM_DSR | TIOCM_CTS;

void nothing(int) {}

// The watcher sleeps in TIOCMIWAIT, which only a signal interrupts.
int wakesig() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_handler = nothing;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGURG, &sa, nullptr);
    });
    return SIGURG;
}

void watch(sline* s, int fd) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(s->watchm);
            if (s->wstop) break;
        }
        if (ioctl(fd, TIOCMIWAIT, msrbits) == 0) {
            readmsr(*s, fd);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EIO) break;   // gone; the reader sees it too
        // No change notice from this driver: look again twice a second.
        std::unique_lock<std::mutex> l(s->watchm);
        while (!s->wstop) {
            s->wcv.wait_for(l, std::chrono::milliseconds(500));
            if (!s->wstop) readmsr(*s, fd);
        }
        break;
    }
    std::lock_guard<std::mutex> g(s->watchm);
    s->wdone = true;
    s->wcv.notify_all();
}

}  // namespace

void readmsr(sline& s, int fd) {
    int b;
    if (ioctl(fd, TIOCMGET, &b) != 0) return;
    int v = (b & TIOCM_CD ? 0x80 : 0) | (b & TIOCM_RNG ? 0x40 : 0) | (b & TIOCM_DSR ? 0x20 : 0) |
            (b & TIOCM_CTS ? 0x10 : 0);
    s.msrat = nowns();
    if (s.msr.exchange(v) != v) pc_wake();
}

void startwatch(sline& s) {
    int b;
    s.lines = ioctl(s.fd, TIOCMGET, &b) == 0;
    if (!s.lines) {
        if (s.msr.exchange(0)) pc_wake();
        return;
    }
    readmsr(s, s.fd);
    wakesig();
    s.wstop = s.wdone = false;
    s.watcher = std::thread(watch, &s, s.fd);
}

void stopwatch(sline& s) {
    if (!s.watcher.joinable()) return;
    std::unique_lock<std::mutex> l(s.watchm);
    s.wstop = true;
    s.wcv.notify_all();
    // A signal that comes just before the thread enters TIOCMIWAIT is lost;
    // it is sent again until the thread is out.
    while (!s.wdone) {
        pthread_kill(s.watcher.native_handle(), wakesig());
        s.wcv.wait_for(l, std::chrono::milliseconds(20));
    }
    l.unlock();
    s.watcher.join();
}

}  // namespace rq5::serial
