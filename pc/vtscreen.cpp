// vtscreen.cpp - the VT screen's rows, and the columns a character takes
// as the C library of this system counts them (the same count as the host
// terminal's programs make). The program and the doubles share both.
#include <locale.h>
#include <wchar.h>

#include "pc.h"

namespace rq5 {

pc_cell* pc_vtline[pc_vtmaxrows];

namespace {

pc_cell vtstore[pc_vtmaxrows * pc_vtmaxcols];
const bool vtlinesset = [] {
    for (int r = 0; r < pc_vtmaxrows; r++) pc_vtline[r] = vtstore + r * pc_vtmaxcols;
    return true;
}();

}  // namespace

int pc_wcwidth(uint32_t c) {
    if (c < 0x7F) return c >= 0x20 ? 1 : -1;
    // The count of a UTF-8 locale whatever the process's own locale is.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (!utf8) return 1;
    locale_t old = uselocale(utf8);
    int w = wcwidth((wchar_t)c);
    uselocale(old);
    return w;
}

}  // namespace rq5
