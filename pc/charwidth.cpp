// charwidth.cpp - the columns a character takes, as the C library of this
// system counts them (the same count as the host terminal's programs make).
#include <locale.h>
#include <wchar.h>

#include "pc.h"

namespace rq5 {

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
