// plotparse.cpp - the plot view's line splitter: the numbers that a device
// prints, line by line.
//
//   temp=21.5 hum: 40.2        named pairs: the series "temp" and "hum"
//   1023,512,7                 bare numbers: the series "1", "2", "3"
//
// An escape sequence counts as a blank, so that the digits of a colour or
// a cursor move never make a number. A line ends at CR or LF; one longer
// than the buffer is no sample at all, since a cut could halve a number.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kolvant.h"

namespace {

const int linemax = 512;
char line[linemax];
int len;
bool overlong;
int esc;   // 0 text, 1 after ESC, 2 in a control sequence, 3 in a string (OSC, DCS ...), 4 ESC's intermediates

bool digit(int c) { return c >= '0' && c <= '9'; }
bool letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool apart(int c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// The length of a number at s (sign, digits, point, exponent), 0 when none.
int numlen(const char* s, int n) {
    int i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    int d = 0;
    while (i < n && digit(s[i])) i++, d++;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && digit(s[i])) i++, d++;
    }
    if (!d) return 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        int j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) j++;
        if (j < n && digit(s[j])) {
            while (j < n && digit(s[j])) j++;
            i = j;
        }
    }
    return i;
}

const double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of the number of k bytes at s (as numlen found it). Most that
// devices print have few digits: their digits as an integer below 2^53
// and a power of ten up to 1e22 give the value exactly rounded in one
// multiplication or division, as strtod would; others go to strtod.
double value(const char* s, int k) {
    int i = 0, exp = 0;
    bool neg = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') i++;
    uint64_t m = 0;
    int digits = 0;
    for (bool point = false; i < k; i++) {
        if (s[i] == '.') {
            point = true;
            continue;
        }
        if (!digit(s[i])) break;
        if (m || s[i] != '0') digits++;
        m = m * 10 + (uint64_t)(s[i] - '0');
        if (point) exp--;
        if (digits > 15) break;
    }
    if (i == k && m < (1ull << 53) && exp >= -22) {
        double d = (double)m / tens[-exp];
        return neg ? -d : d;
    }
    char t[64];
    if (k >= (int)sizeof t) return NAN;
    std::memcpy(t, s, k);
    t[k] = 0;
    return std::strtod(t, nullptr);
}

// A number at s that ends where the token ends, or carries a unit of
// letters or % (not 0x1F, not 12:30, not 1.2.3): its value into *v and the
// token's length; 0 when the token is no number.
int number(const char* s, int n, double* v) {
    int k = numlen(s, n);
    if (!k) return 0;
    int e = k;
    if (e < n && !apart(s[e])) {
        if (s[e] == 'x' || s[e] == 'X' || !(letter(s[e]) || s[e] == '%')) return 0;
        while (e < n && (letter(s[e]) || s[e] == '%' || s[e] == '/')) e++;
        if (e < n && !apart(s[e])) return 0;
    }
    *v = value(s, k);
    return std::isfinite(*v) ? e : 0;
}

int skiptoken(const char* s, int n, int i) {
    while (i < n && !apart(s[i])) i++;
    return i;
}

// The state after byte b within a sequence: 0 when b ended it.
int escstep(int b) {
    if (b == 27) return 1;
    if (b == 0x18 || b == 0x1A) return 0;   // CAN, SUB: cancelled
    switch (esc) {
    case 1:
        if (b == '[') return 2;
        if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') return 3;
        return b >= 0x20 && b < 0x30 ? 4 : 0;
    case 2: return b >= 0x40 && b < 0x7F ? 0 : 2;
    case 3: return b == 7 ? 0 : 3;   // ESC \ ends it by way of state 1
    default: return b >= 0x30 && b < 0x7F ? 0 : 4;
    }
}

}  // namespace

int plotsplit(const char* s, int n, plotpair* out) {
    int k = 0, bare = 0;
    int i = 0;
    while (i < n && k < plotpairs) {
        if (apart(s[i])) {
            i++;
            continue;
        }
        double v;
        if (letter(s[i])) {
            int a = i;
            while (i < n && (letter(s[i]) || digit(s[i]) || s[i] == '.')) i++;
            int b = i;
            while (i < n && s[i] == ' ') i++;
            if (i < n && (s[i] == '=' || s[i] == ':')) {
                i++;
                while (i < n && s[i] == ' ') i++;
                int m = number(s + i, n - i, &v);
                if (m) {
                    int l = b - a < plotnamelen - 1 ? b - a : plotnamelen - 1;
                    std::memcpy(out[k].name, s + a, l);
                    out[k].name[l] = 0;
                    out[k++].v = v;
                    i += m;
                    continue;
                }
            } else if (i > b) {
                continue;   // a word and blanks: what follows is a token of its own
            }
            i = skiptoken(s, n, i);
            continue;
        }
        int m = number(s + i, n - i, &v);
        if (m) {
            bare++;
            out[k].name[0] = 0;
            char* p = out[k].name;
            int b = bare;
            if (b >= 10) *p++ = (char)('0' + b / 10);
            *p++ = (char)('0' + b % 10);
            *p = 0;
            out[k++].v = v;
            i += m;
        } else {
            i = skiptoken(s, n, i);
        }
    }
    return k;
}

int plotbyte(int b) {
    // A line end ends a sequence too: one left open loses no more lines.
    if (esc && b != 13 && b != 10) {
        esc = escstep(b);
        return 0;
    }
    esc = 0;
    if (b == 13 || b == 10) {
        int got = 0;
        if (!overlong && len) {
            plotpair p[plotpairs];
            int n = plotsplit(line, len, p);
            if (n) {
                plotadd(p, n, pc_msecs());
                got = 1;
            }
        }
        len = 0;
        overlong = false;
        return got;
    }
    if (b == 27) {
        esc = 1;
        b = ' ';
    } else if (b < 0x20 || b == 0x7F) {
        b = ' ';
    }
    if (len < linemax) line[len++] = (char)b;
    else overlong = true;
    return 0;
}
