// vtscreen.cpp - where the VT screen's rows are, the combining marks of its cells,
// its colours in the smaller palettes, and the columns a character takes
// as the C library of this system counts them (the same count as the host
// terminal's programs make). The program and the doubles share them.
#include <locale.h>
#include <wchar.h>

#include <cstring>

#include "pc.h"

namespace rq5 {

pc_cell** pc_vtline;

namespace {

// The 16 colours as xterm shows them.
const uint8_t rgb16[16][3] = {
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
    {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
const int cube[6] = {0, 95, 135, 175, 215, 255};

long dist(int r, int g, int b, uint32_t rgb) {
    long dr = r - (int)(rgb >> 16), dg = g - (int)(rgb >> 8 & 255), db = b - (int)(rgb & 255);
    return dr * dr + dg * dg + db * db;
}

int nearest16(uint32_t rgb) {
    int best = 0;
    long bestd = -1;
    for (int i = 0; i < 16; i++) {
        long d = dist(rgb16[i][0], rgb16[i][1], rgb16[i][2], rgb);
        if (bestd < 0 || d < bestd) bestd = d, best = i;
    }
    return best;
}

// The nearest of the colour cube and the grey ramp (16-255), as tmux and
// xterm's 256-colour programs choose it.
int nearest256(uint32_t rgb) {
    int r = (int)(rgb >> 16), g = (int)(rgb >> 8 & 255), b = (int)(rgb & 255);
    auto level = [](int v) { return v < 48 ? 0 : v < 114 ? 1 : (v - 35) / 40; };
    int qr = level(r), qg = level(g), qb = level(b);
    int c = 16 + 36 * qr + 6 * qg + qb;
    if (cube[qr] == r && cube[qg] == g && cube[qb] == b) return c;
    int avg = (r + g + b) / 3;
    int gi = avg > 238 ? 23 : (avg - 3) / 10;
    if (gi < 0) gi = 0;
    int grey = 8 + 10 * gi;
    return dist(r, g, b, (uint32_t)grey * 0x10101) < dist(r, g, b, pc_vtrgbof(c)) ? 232 + gi : c;
}

// The marks of the cells, each sequence once (index 0 is none), found by
// a hash of the sequence.
struct markseq {
    uint32_t u[pc_vtmarkmax];
    int n;
};
const int marksmax = 4096, markslots = 8192;
markseq marks[marksmax];
int nmarks = 1;
uint16_t slot[markslots];

}  // namespace

uint32_t pc_vtrgbof(int n) {
    n &= 255;
    if (n < 16) return (uint32_t)(rgb16[n][0] << 16 | rgb16[n][1] << 8 | rgb16[n][2]);
    if (n >= 232) return (uint32_t)((8 + 10 * (n - 232)) * 0x10101);
    n -= 16;
    return (uint32_t)(cube[n / 36] << 16 | cube[n / 6 % 6] << 8 | cube[n % 6]);
}

int pc_vtcolour(uint32_t c, int n) {
    if (c == pc_vtdef) return -1;
    if (c & pc_vtrgb) return n >= 256 ? nearest256(c & 0xFFFFFF) : nearest16(c & 0xFFFFFF);
    c &= 255;
    return n >= 256 || c < 16 ? (int)c : nearest16(pc_vtrgbof((int)c));
}

int pc_vtmark(int m, uint32_t u) {
    markseq s = m > 0 && m < nmarks ? marks[m] : markseq{{}, 0};
    if (s.n >= pc_vtmarkmax) return m;
    s.u[s.n++] = u;
    uint32_t h = 0;
    for (int i = 0; i < s.n; i++) h = (h ^ s.u[i]) * 16777619u;
    for (uint32_t i = h % markslots;; i = (i + 1) % markslots) {
        int k = slot[i];
        if (!k) {
            if (nmarks >= marksmax) return m;
            marks[nmarks] = s;
            slot[i] = (uint16_t)nmarks;
            return nmarks++;
        }
        if (marks[k].n == s.n && std::memcmp(marks[k].u, s.u, sizeof(uint32_t) * s.n) == 0) return k;
    }
}

int pc_vtmarks(int m, uint32_t* out) {
    if (m <= 0 || m >= nmarks) return 0;
    std::memcpy(out, marks[m].u, sizeof(uint32_t) * marks[m].n);
    return marks[m].n;
}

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
