// clock.cpp - the BIOS day tick counter, the time of day, the DOS idle call
// and the wait that sleeps until something happens.
//
// A wait sleeps in epoll on one eventfd, a timer and the devices that the
// line backends let it read. Whatever should end it - a key, a received
// byte, a line change, a signal - calls pc_wake (signal handlers write the
// eventfd themselves). pc_wake writes the eventfd only when the main thread
// sleeps or is about to, so a flood of received bytes costs no system call:
// each side stores its flag before it reads the other's.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "host.h"
#include "line.h"
#include "pc.h"

namespace rq5 {

namespace {

const int64_t dayus = 86400LL * 1000000;
const int64_t tickhz = 1193180;        // the timer chip's input clock; a tick is 65536 of its periods
const int64_t maxwait = 18L * 3600;    // ticks; a longer wait is cut into hours
const int64_t calmus = 4000;           // a line quiet this long has stopped flooding

int64_t monous() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// Microseconds from monotonic zero to the local midnight before the start.
int64_t midnight() {
    timespec rt;
    clock_gettime(CLOCK_REALTIME, &rt);
    int64_t mono = monous();
    time_t s = rt.tv_sec;
    tm lt;
    localtime_r(&s, &lt);
    int64_t day = (lt.tm_hour * 3600LL + lt.tm_min * 60 + lt.tm_sec) * 1000000 + rt.tv_nsec / 1000;
    return day - mono;
}

const int64_t dayoffset = midnight();
const int wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
std::atomic<int> sleeping{0};   // the main thread is in (or entering) its wait
std::atomic<int> pending{0};    // something came since the last wait
thread_local bool taking;       // the main thread reads a device in its wait

// The end of the wait comes from a timer that stays set from one wait to
// the next: in a transfer every block has a wait with a time-out, and
// setting and cancelling a system timer for each would cost more than the
// wait. A wait that ends later than the timer goes off is woken early and
// sleeps on; one that ends sooner sets it sooner.
const int timerfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
int64_t timerat;   // when the timer goes off, monotonic us; 0: not set
line_watch timermark;

int makeep() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, wakefd, &e);
    e.data.ptr = &timermark;
    epoll_ctl(ep, EPOLL_CTL_ADD, timerfd, &e);
    return ep;
}
const int waitep = makeep();

void settimer(int64_t at) {
    itimerspec t{};
    t.it_value.tv_sec = at / 1000000;
    t.it_value.tv_nsec = at % 1000000 * 1000;
    timerfd_settime(timerfd, TFD_TIMER_ABSTIME, &t, nullptr);
    timerat = at;
}

// Sleeps until an event or the monotonic time `at`, or a little sooner;
// true when woken. Devices that became readable are read here, and wake the
// wait only when that brought something.
bool sleepuntil(int64_t at) {
    int ms = -1;
    if (timerfd < 0)   // no timer to be had: epoll's own time-out
        ms = (int)std::max<int64_t>((at - monous() + 999) / 1000, 0);
    else if (timerat == 0 || timerat > at)
        settimer(at);
    epoll_event evs[8];
    int n = epoll_wait(waitep, evs, 8, ms);
    if (n < 0) return true;   // a signal
    bool woken = false;
    for (int i = 0; i < n; i++) {
        auto* w = (line_watch*)evs[i].data.ptr;
        if (w == &timermark) {
            uint64_t v;
            ssize_t got = read(timerfd, &v, sizeof v);
            (void)got;
            timerat = 0;
            continue;
        }
        if (!w) {
            uint64_t v;
            ssize_t got = read(wakefd, &v, sizeof v);
            (void)got;
            woken = true;
            continue;
        }
        taking = true;
        w->take(w->arg);
        taking = false;
    }
    return woken || pending.load();
}

time_t lastsec = -1;
int lasthour, lastmin;

}  // namespace

int clk_wakefd() { return wakefd; }

uint64_t clk_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

uint32_t pc_ticks() {
    int64_t us = (monous() + dayoffset) % dayus;
    if (us < 0) us += dayus;
    uint64_t t = (uint64_t)us * tickhz / (65536ULL * 1000000);
    return t < pc_dayticks ? (uint32_t)t : pc_dayticks - 1;
}

uint64_t pc_msecs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void pc_localtime(pc_time* t) {
    timespec rt;
    clock_gettime(CLOCK_REALTIME, &rt);
    tm lt;
    localtime_r(&rt.tv_sec, &lt);
    *t = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
          (int)(rt.tv_nsec / 1000000)};
}

void pc_clock(int* hour, int* min) {
    time_t now = time(nullptr);
    if (now != lastsec) {
        tm lt;
        localtime_r(&now, &lt);
        lasthour = lt.tm_hour;
        lastmin = lt.tm_min;
        lastsec = now;
    }
    *hour = lasthour;
    *min = lastmin;
}

void pc_idle() {
    uart_flush();
    vid_frame();
}

// A wait draws the screen, but no more often than frames are due: waits
// come by the thousand a second in a transfer. A frame that is not yet due
// is drawn when it falls due during the sleep; a line that has been quiet
// for `calmus` has stopped flooding, so its last frame does not wait out a
// flood's frame gap. A key wakes the wait when it arrives, like a byte; one
// that was waiting before does not, so a wait that reads no keys still
// sleeps.
void pc_wait(long ticks) {
    uart_flush();
    bool drawn = vid_due() == 0;
    if (drawn) vid_draw();
    if (ticks <= 0) return;
    if (ticks > maxwait) ticks = maxwait;
    int64_t start = monous();
    int64_t end = start + ticks * 65536 * 1000000 / tickhz;
    int64_t calmat = start + calmus;
    bool calm = false;
    sleeping.store(1);
    if (!pending.exchange(0) && !term_resized.load()) {
        for (;;) {
            int64_t now = monous();
            int64_t left = end - now;
            if (left <= 0) break;
            if (!drawn) left = std::min<int64_t>(left, vid_due() * 1000LL + 1000);
            if (!drawn && !calm) left = std::min<int64_t>(left, std::max<int64_t>(calmat - now, 0));
            if (sleepuntil(now + left)) break;
            if (!drawn && !calm && monous() >= calmat) {
                calm = true;
                vid_calm();
            }
            if (!drawn && vid_due() == 0) {
                vid_draw();
                drawn = true;
            }
        }
    }
    sleeping.store(0);
    pending.store(0);
}

void pc_wake() {
    pending.store(1);
    if (sleeping.load() && !taking) {
        uint64_t one = 1;
        ssize_t put = write(wakefd, &one, sizeof one);
        (void)put;
    }
}

// Edge-triggered: a device whose bytes are the reader's to take does not
// wake the wait again until more arrive.
void pc_watch(int fd, line_watch* w) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    e.data.ptr = w;
    epoll_ctl(waitep, EPOLL_CTL_ADD, fd, &e);
}

// A socket that may also wait for room to write.
void pc_watchio(int fd, line_watch* w) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLET;
    e.data.ptr = w;
    epoll_ctl(waitep, EPOLL_CTL_ADD, fd, &e);
}

void pc_unwatch(int fd) { epoll_ctl(waitep, EPOLL_CTL_DEL, fd, nullptr); }

}  // namespace rq5
