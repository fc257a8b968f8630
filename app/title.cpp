// title.cpp - the title window at start-up.
#include <cstring>

#include "kolvant.h"

namespace {

// Each row is 64 characters wide, so at offset 4 in the 72-column window it leaves 4 columns on
// either side; a wider letter shape needs a new offset.
const char* const banner[7] = {
    " RRRRRR    QQQQQ   5555555  TTTTTTTT EEEEEEE  RRRRRR   MM    MM ",
    " RR   RR  QQ   QQ  55          TT    EE       RR   RR  MMM  MMM ",
    " RR   RR  QQ   QQ  555555      TT    EE       RR   RR  MMMMMMMM ",
    " RRRRRR   QQ   QQ       55     TT    EEEEE    RRRRRR   MM MM MM ",
    " RR  RR   QQ Q QQ       55     TT    EE       RR  RR   MM    MM ",
    " RR   RR  QQ  QQ   55   55     TT    EE       RR   RR  MM    MM ",
    " RR    RR  QQQQ QQ  55555      TT    EEEEEEE  RR    RR MM    MM ",
};
const char titleline[] = "RQ5TERM   Version 3.0   Date 25.03.1995";
const char makerline[] = "rq5term project - terminal for field devices";
const char addrline[] = "Free software, see README";

const int showticks = 90;   // five counted seconds

}  // namespace

void title() {
    cursor(0, 25);
    makewnd(w, 5, 1, 18, 72, "", wframe, wtext);
    for (int i = 0; i < 7; i++) scrstr(w->ulc + 4, w->ulr + 2 + i, banner[i]);
    scrstr(w->ulc + 16, w->ulr + 12, titleline);
    scrstr(w->ulc + 21, w->ulr + 14, makerline);
    scrstr(w->ulc + 21, w->ulr + 15, addrline);
    // Centred by its length: 20 characters start at offset (72 - 20) / 2 = 26. On null the row
    // stays empty.
    if (const char* h = vt_hello()) scrstr(w->ulc + (72 - (int)std::strlen(h)) / 2, w->ulr + 16, h);
    tim_ t;
    // Starts the count; the loop's timer(0) brings t.tics up to date, so idle is given only the
    // ticks left of the 90.
    timer(1, &t);
    while (timer(0, &t) < showticks / 18 && !kbhit() && !pc_stopped()) idle(showticks - t.tics);
    delwnd(w);
    // Takes the key that cut the wait short, or the terminal would get it as input.
    if (kbhit()) getkey();
}
