// names.cpp - names between the screen and the file system (UTF-8): typed
// ones to UTF-8, and the file system's in the cells of the screen, as
// themselves in VT mode and as their CP437 look-alikes in ANSI mode.
#include <cstring>

#include "kolvant.h"

namespace {

// Look-alikes of the Latin letters that CP437 lacks: U+00C0..U+00FF and
// U+0100..U+017F without their marks.
const char latin1[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";
const char latina[] = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRr"
                      "SsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// The code point of a UTF-8 sequence at p, its length in *len; -1 when
// the bytes are none (a name in another encoding).
long utf8at(const unsigned char* p, int* len) {
    int k = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
    if (k == 0) return -1;
    long u = p[0] & (0x3F >> (k - 1));
    for (int i = 1; i < k; i++) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        u = u << 6 | (p[i] & 0x3F);
    }
    if ((k == 3 && (u < 0x800 || (u >= 0xD800 && u < 0xE000))) || (k == 4 && (u < 0x10000 || u > 0x10FFFF)))
        return -1;
    *len = k;
    return u;
}

// Code points to UTF-8, cut at a character so that it ends within size.
void toutf8(const uint32_t* u, int n, char* out, int size) {
    int at = 0;
    for (int i = 0; i < n; i++) {
        unsigned char b[4];
        int k = vt_utf8(u[i], b);
        if (at + k >= size) break;
        std::memcpy(out + at, b, k);
        at += k;
    }
    out[at] = 0;
}

// The cells of a name in VT mode (at most max): each character as itself,
// a wide one in two, its combining marks with it. A byte that is no UTF-8
// and a control character show as their CP437 glyphs, as in ANSI mode.
int vtcells(const char* name, namecell* out, int max) {
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p;) {
        int len = 1;
        long u = *p < 0x80 ? *p : utf8at(p, &len);
        p += len;
        int w = u < 0x80 ? 1 : u < 0xA0 ? -1 : pc_wcwidth((uint32_t)u);
        if (u < 0 || u < 0x80) {
            if (n >= max) break;
            out[n++] = {0, 0, (uint8_t)(u < 0 ? p[-1] : u)};
        } else if (w == 0 && n > 0) {   // a mark on the character before
            namecell& c = out[n - 1].u == pc_uniright ? out[n - 2] : out[n - 1];
            if (!c.u) c.u = cp437uni[c.c];
            c.mark = (uint16_t)pc_vtmark(c.mark, (uint32_t)u);
        } else if (w == 2) {
            if (n + 2 > max) break;
            out[n++] = {(uint32_t)u, 0, '?'};
            out[n++] = {pc_uniright, 0, ' '};
        } else {
            if (n >= max) break;
            int c = unicp437((uint32_t)u);
            out[n++] = c >= 0 ? namecell{0, 0, (uint8_t)c} : w == 1 ? namecell{(uint32_t)u, 0, '?'} : namecell{0, 0, '?'};
        }
    }
    return n;
}

}  // namespace

void nameutf8(const char* cp, char* out, int size) {
    uint32_t u[fnamemax];
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)cp; *p && n < fnamemax; p++)
        u[n++] = *p < 0x80 ? *p : cp437uni[*p];
    toutf8(u, n, out, size);
}

void uniutf8(const uint32_t* u, char* out, int size) {
    int n = 0;
    while (u[n]) n++;
    toutf8(u, n, out, size);
}

void namecp437(const char* name, char* out, int size) {
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p && n < size - 1;) {
        int len = 1;
        long u = *p < 0x80 ? *p : utf8at(p, &len);
        int c;
        p += len;
        if (u < 0) c = p[-1];   // not UTF-8: the byte as it is
        else if (u < 0x80) c = (int)u;
        else if (u >= 0xA0 && pc_wcwidth((uint32_t)u) == 0) continue;   // a mark: the letter alone
        else if ((c = unicp437((uint32_t)u)) >= 0) {
        } else if (u >= 0xC0 && u < 0x100) c = latin1[u - 0xC0];
        else if (u >= 0x100 && u < 0x180) c = latina[u - 0x100];
        else c = '?';
        out[n++] = (char)c;
    }
    out[n] = 0;
}

int namecells(const char* name, namecell* out, int max) {
    if (vtmode) return vtcells(name, out, max);
    char cp[namecellmax + 1];
    namecp437(name, cp, max + 1 < (int)sizeof cp ? max + 1 : (int)sizeof cp);
    int n = 0;
    for (; cp[n]; n++) out[n] = {0, 0, (uint8_t)cp[n]};
    return n;
}

int namefit(namecell* c, int n, int cols) {
    if (n <= cols || cols < 3) return n;
    std::memmove(c + 3, c + n - cols + 3, (cols - 3) * sizeof *c);
    for (int i = 0; i < 3; i++) c[i] = {0, 0, '.'};
    if (c[3].u == pc_uniright) c[3] = {0, 0, '.'};   // half a wide character
    return cols;
}

void scrcells(int x, int y, const namecell* c, int n) {
    for (int i = 0; i < n; i++) {
        if (c[i].u == pc_uniright) continue;
        if (c[i].u) scruni(x + i, y, c[i].u, c[i].mark);
        else scrchar(x + i, y, c[i].c);
    }
}

int scrname(int x, int y, const char* name, int cols) {
    namecell c[namecellmax];
    int n = namefit(c, namecells(name, c, namecellmax), cols);
    scrcells(x, y, c, n);
    return n;
}

void namecp(const namecell* c, int n, char* out) {
    for (int i = 0; i < n; i++) out[i] = (char)c[i].c;
    out[n] = 0;
}
