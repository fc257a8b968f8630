// sharing.cpp - the line shared with other programs: what the clients
// write goes to the line, the news of their comings and goings to the
// screen, their number to the status row.
#include <cstdio>

#include "kolvant.h"

namespace {

int shown = -1;   // clients on the status row

}  // namespace

int share_start(const char* spec) {
    char err[200];
    if (pc_shareopen(spec, err, sizeof err) == 0) {
        statflag = 1;
        return 0;
    }
    std::fprintf(stderr, "rq5term: %s\n", err);
    return -1;
}

void share_poll() {
    unsigned char buf[16384];
    // A few writes a pass, so that the line's own bytes and the keys keep
    // their turn; pc_sharebusy keeps the loop from sleeping on the rest.
    for (int i = 0; i < 8; i++) {
        int n = pc_shareread(buf, sizeof buf);
        if (n <= 0) break;
        v24sendarray(port, buf, n);
    }
    while (const char* m = pc_sharemsg()) telltext(m, "");
    int n = pc_shareclients();
    if (n != shown) {
        shown = n;
        statflag = 1;
        linetap();
    }
}

void share_idle() { pc_shareflush(); }

long share_ticks() { return pc_sharebusy() ? 0 : 18; }
