// The tick timer over the BIOS day counter: midnight, the 16-bit wrap.
#include <gtest/gtest.h>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

struct interval {
    uint32_t start;   // day ticks when started
    long run;         // ticks until the reading
    int tics, secs;
};

const interval intervals[] = {
    {1573000, 70, 70, 3},          // across midnight
    {1000, 17, 17, 0},
    {1000, 18, 18, 1},
    {1000, 36, 36, 2},
    {0xFFFF, 1, 1, 0},             // across the low word, away from midnight
    {5000, 65546, 10, 0},          // 16-bit wrap of tics
};

TEST(Timer, Intervals) {
    for (const interval& c : intervals) {
        dbl_reset(c.start);
        tim_ t;
        EXPECT_EQ(timer(1, &t), 0);
        dbl_advance(c.run);
        EXPECT_EQ(timer(0, &t), c.secs) << "start " << c.start << " run " << c.run;
        EXPECT_EQ(t.tics, c.tics) << "start " << c.start << " run " << c.run;
    }
}

TEST(Timer, MidnightCounterWraps) {
    dbl_reset(pc_dayticks - 10);
    dbl_advance(40);
    EXPECT_EQ(pc_ticks(), 30u);
}

TEST(Timer, OtherModesLeaveIt) {
    dbl_reset(100);
    tim_ t;
    timer(1, &t);
    dbl_advance(50);
    timer(0, &t);
    tim_ before = t;
    dbl_advance(50);
    timer(7, &t);
    EXPECT_EQ(t.tics, before.tics);
    EXPECT_EQ(t.stop, before.stop);
}

TEST(Timer, IdleSleepsUntilAByte) {
    dbl_reset(0);
    v24setintr(0);
    dbl_rxat(0, 40, "x");
    idle(180);
    EXPECT_EQ(dbl_now(), 40u);
    idle(20);
    EXPECT_EQ(dbl_now(), 60u) << "the byte ended the wait before; an unread one keeps none awake";
}

}  // namespace

namespace {

TEST(Timer, AKeyWakesWhenItComesNotWhileItWaits) {
    dbl_reset(0);
    dbl_keyat(30, 'k');
    idle(100);
    EXPECT_EQ(dbl_now(), 30u) << "the key came";
    idle(100);
    EXPECT_EQ(dbl_now(), 130u) << "an unread key does not keep the wait awake";
    EXPECT_EQ(getkey(), 'k');
}

}  // namespace
