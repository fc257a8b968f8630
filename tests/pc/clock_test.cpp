// The tick clock, the time of day, and the wait with its wake-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "line.h"
#include "pc.h"

using namespace rq5;

namespace {

using clk = std::chrono::steady_clock;

int secsofday() {
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
}

TEST(Clock, TicksCountFromLocalMidnight) {
    int before = secsofday();
    uint32_t t = pc_ticks();
    int after = secsofday();
    if (after < before) GTEST_SKIP() << "midnight passed";
    ASSERT_LT(t, pc_dayticks);
    double secs = t * 86400.0 / pc_dayticks;   // 18.2 ticks to the second
    EXPECT_GE(secs, before - 2.0);
    EXPECT_LE(secs, after + 2.0);
}

TEST(Clock, HourAndMinuteAreLocal) {
    int h, m;
    int before = secsofday();
    pc_clock(&h, &m);
    int after = secsofday();
    if (after / 60 != before / 60) GTEST_SKIP() << "a minute passed";
    EXPECT_EQ(h, before / 3600);
    EXPECT_EQ(m, before / 60 % 60);
}

TEST(Wait, NoWaitForZeroTicks) {
    auto t0 = clk::now();
    pc_wait(0);
    pc_wait(-5);
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(5));
}

TEST(Wait, TicksPassWhileWaiting) {
    uint32_t t0 = pc_ticks();
    pc_wait(3);
    uint32_t t1 = pc_ticks();
    if (t1 < t0) GTEST_SKIP() << "midnight passed";
    EXPECT_GE(t1 - t0, 3u);
}

// A wake-up that comes before the wait ends the wait at once.
TEST(Wait, WakeBeforeTheWaitIsNotLost) {
    pc_wait(1);   // nothing pending from earlier tests
    pc_wake();
    auto t0 = clk::now();
    pc_wait(18L * 3600);
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(30));
}

TEST(Wait, WakeFromAnotherThreadEndsTheWait) {
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pc_wake();
    });
    auto t0 = clk::now();
    pc_wait(18L * 3600);
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(30));
    t.join();
}

// The wait's timer stays set from one wait to the next. A wait woken early
// leaves it set for its own end; the next wait must neither end at that
// time nor wait for it.
struct leftover {
    long first;      // ticks of the wait that is woken early
    int wakems;      // when another thread wakes it
    long second;     // ticks of the wait after it
    const char* what;
};

const leftover leftovers[] = {
    {18L * 3600, 20, 3, "a timer left set for later than the wait"},
    {2, 10, 6, "a timer left set for sooner than the wait"},
};

TEST(Wait, LastsItsTimeWhateverTheTimerWasLeftAt) {
    for (const leftover& c : leftovers) {
        pc_wait(1);   // nothing pending from earlier
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.wakems));
            pc_wake();
        });
        pc_wait(c.first);
        t.join();
        uint32_t t0 = pc_ticks();
        auto w0 = clk::now();
        pc_wait(c.second);
        uint32_t t1 = pc_ticks();
        if (t1 < t0) GTEST_SKIP() << "midnight passed";
        EXPECT_GE(t1 - t0, (uint32_t)c.second) << c.what;
        EXPECT_LT(clk::now() - w0, std::chrono::seconds(10)) << c.what;
    }
}

// A pause of up to 2 us, about as long as a round of the waiting side, so
// that the other side's steps fall into every part of it.
void spin(unsigned* r) {
    *r = *r * 1103515245 + 12345;
    auto until = clk::now() + std::chrono::nanoseconds(*r >> 16 & 2047);
    while (clk::now() < until) {
    }
}

// A producer publishes and wakes, as a receive thread does, and then waits
// until the main thread has seen it; the main thread waits whenever it has
// seen everything, after some work of its own. A wake-up lost in the race
// between "nothing new" and the sleep leaves a wait to run out its twenty
// seconds.
TEST(Wait, NoWakeUpIsLostInTheRace) {
    const int n = 5000;
    const long wait = 18 * 20;
    std::atomic<int> published{0}, acked{0};
    std::atomic<bool> quit{false};
    std::thread producer([&] {
        unsigned r = 1;
        for (int i = 1; i <= n && !quit; i++) {
            spin(&r);
            published.store(i);
            pc_wake();
            while (acked.load() < i && !quit) std::this_thread::yield();
        }
    });
    int seen = 0, lost = 0;
    unsigned r = 7;
    while (seen < n && lost == 0) {
        int p = published.load();
        if (p > seen) {
            seen = p;
            acked.store(seen);
            continue;
        }
        spin(&r);   // the main loop's idle work between its look and its wait
        auto w0 = clk::now();
        pc_wait(wait);
        if (clk::now() - w0 >= std::chrono::seconds(19)) lost++;
    }
    quit = true;
    producer.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(seen, n);
}

}  // namespace
