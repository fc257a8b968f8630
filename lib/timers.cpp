// timers.cpp - the tick timer on the BIOS day counter.
#include "rq5lib.h"

namespace rq5 {

namespace {
uint32_t getticks() { return pc_ticks(); }
}  // namespace

int timer(int mode, tim_* t) {
    if (mode == 1) {
        t->start = getticks();
        t->secs = 0;
        t->tics = 0;
        return 0;
    }
    if (mode != 0) return t->secs;
    t->stop = getticks();
    if (t->stop < t->start) t->stop += pc_dayticks;   // midnight has passed
    t->tics = (uint16_t)(t->stop - t->start);
    t->secs = t->tics / 18;
    return t->secs;
}

void idle(long ticks) { pc_wait(ticks); }

}  // namespace rq5
