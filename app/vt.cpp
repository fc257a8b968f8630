// vt.cpp - VT mode: a VT220-class terminal with the xterm extensions that
// today's programs use, on the VT screen of pc.h.
//
// The parser and the terminal's state live in one struct. Received bytes
// are fed to it in runs as they wait in the queue; it never waits on the
// line, so a sequence may end in a later run. Text is UTF-8 (a malformed
// sequence is U+FFFD, wide characters take two cells); DEC line drawing
// through G0/G1 and SO/SI; OSC, DCS, APC, PM and SOS strings are read to
// their end and dropped; DA and DSR are answered on the line. A C0 control
// inside a sequence acts at once, as on a VT100; parameters of any length
// are clamped.
#include <cstring>

#include "kolvant.h"

int vtmode;
int vtstart;

namespace {

const int maxpar = 16;
const int parmax = 65535;
const uint32_t badchar = 0xFFFD;

enum pstate { ground, esc, escint, csi, csiign, str, stresc };

struct saved {
    bool set;
    int x, y;
    bool wrapnext, origin;
    pc_cell pen;
    uint8_t g[2];
    int gl;
};

struct vtstate {
    int cols, rows;
    int x, y;
    bool wrapnext;           // the last column was written: the next character wraps
    pc_cell pen;             // colours and attributes of new text
    int top, bot;            // scroll region, rows inclusive
    bool insert, origin, autowrap, appcursor, curvis, alt;
    uint8_t g[2];            // G0, G1: 'B' ASCII, '0' DEC special graphics
    int gl;                  // 0 G0, 1 G1 (SO/SI)
    saved sv[2];             // DECSC (and SCP), and the cursor that 1049 keeps
    bool tabs[pc_vtmaxcols];
    uint32_t last;           // the character just shown, for REP (0: a control came since)
    // parser
    pstate st;
    int par[maxpar];
    int npar;                // parameters so far less one
    char priv;               // '?', '>', '<', '=' before the parameters, or 0
    char inter;              // an intermediate byte, or 0
    // UTF-8 decoder
    uint32_t u, umin;
    int need;
};

vtstate t;
pc_cell altstore[pc_vtmaxrows * pc_vtmaxcols];
pc_cell* hidden[pc_vtmaxrows];   // the rows of the screen not shown

// The DEC special graphics set, 5Fh-7Eh.
const uint16_t decgraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// The 16 colours as xterm shows them, for the nearest of 256 and 24-bit.
const uint8_t rgb16[16][3] = {
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
    {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// PC colour numbers and ANSI colour numbers, each to the other (the same
// table both ways).
const uint8_t pcansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

pc_cell blank() { return {' ', pc_vtdef, t.pen.bg, 0, 0}; }

// A row that leaves the top of the main screen goes into the scrollback.
void keeprow(const pc_cell* l) { sbpushvt(l, t.cols); }

void clearcells(int row, int from, int to) {   // to: one past the last
    pc_cell b = blank();
    pc_cell* l = pc_vtline[row];
    for (int c = from; c < to; c++) l[c] = b;
}

// Rows top..bot move up by n; n blank rows come in at the bottom.
void scrollup(int top, int bot, int n) {
    n = clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    pc_cell* out[pc_vtmaxrows];
    for (int i = 0; i < n; i++) out[i] = pc_vtline[top + i];
    if (top == 0 && !t.alt)
        for (int i = 0; i < n; i++) keeprow(out[i]);
    for (int r = top; r + n <= bot; r++) pc_vtline[r] = pc_vtline[r + n];
    for (int i = 0; i < n; i++) {
        pc_vtline[bot - n + 1 + i] = out[i];
        clearcells(bot - n + 1 + i, 0, t.cols);
    }
}

void scrolldown(int top, int bot, int n) {
    n = clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    pc_cell* out[pc_vtmaxrows];
    for (int i = 0; i < n; i++) out[i] = pc_vtline[bot - i];
    for (int r = bot; r - n >= top; r--) pc_vtline[r] = pc_vtline[r - n];
    for (int i = 0; i < n; i++) {
        pc_vtline[top + i] = out[i];
        clearcells(top + i, 0, t.cols);
    }
}

void newline() {
    if (t.y == t.bot)
        scrollup(t.top, t.bot, 1);
    else if (t.y < t.rows - 1)
        t.y++;
}

void moveto(int x, int y) {
    t.x = clamp(x, 0, t.cols - 1);
    t.y = t.origin ? clamp(y, t.top, t.bot) : clamp(y, 0, t.rows - 1);
    t.wrapnext = false;
}

void answer(const char* s) { v24sendarray(port, (const unsigned char*)s, (int)std::strlen(s)); }

// A change begins or ends at the boundary before column b: a wide
// character across it becomes two blanks.
void cut(int b) {
    pc_cell* l = pc_vtline[t.y];
    if (b > 0 && b < t.cols && l[b].ch == 0 && (l[b - 1].attr & pc_vtwide)) l[b - 1] = l[b] = blank();
}

// n blank cells at x, the rest of the row moved right; a wide character
// pushed to the last column without its right half becomes a blank.
void insertcells(int n) {
    pc_cell* l = pc_vtline[t.y];
    n = clamp(n, 0, t.cols - t.x);
    cut(t.x);
    std::memmove(l + t.x + n, l + t.x, sizeof(pc_cell) * (t.cols - t.x - n));
    clearcells(t.y, t.x, t.x + n);
    if (l[t.cols - 1].attr & pc_vtwide) l[t.cols - 1] = blank();
}

// The columns of a character: below U+0300 the C1 controls have none and
// the rest one; others as the system counts them, remembered in a small
// table (a flood of one script asks for the same few again and again).
int width(uint32_t u) {
    if (u < 0x300) return u < 0x7F ? 1 : u < 0xA0 ? -1 : 1;
    static uint32_t key[1024];
    static int8_t val[1024];
    unsigned h = (u ^ u >> 10) & 1023;
    if (key[h] != u) {
        key[h] = u;
        val[h] = (int8_t)pc_wcwidth(u);
    }
    return val[h];
}

void putch(uint32_t u) {
    uint32_t shown = u;
    if (t.g[t.gl] == '0' && u >= 0x5F && u <= 0x7E) shown = decgraphics[u - 0x5F];
    int w = width(shown);
    if (w <= 0) return;   // combining marks and control characters have no cell
    if (w > 2) w = 2;
    if (t.wrapnext && t.autowrap) {
        t.x = 0;
        newline();
    }
    t.wrapnext = false;
    if (w == 2 && t.x == t.cols - 1) {
        if (!t.autowrap) return;
        clearcells(t.y, t.x, t.cols);
        t.x = 0;
        newline();
    }
    pc_cell* l = pc_vtline[t.y];
    if (t.insert) insertcells(w);
    cut(t.x);
    cut(t.x + w);
    pc_cell c = t.pen;
    c.ch = shown;
    if (w == 2) {
        c.attr |= pc_vtwide;
        l[t.x] = c;
        c.ch = 0;
        c.attr &= ~pc_vtwide;
        l[t.x + 1] = c;
    } else {
        l[t.x] = c;
    }
    t.last = u;
    if (t.x + w >= t.cols) {
        t.x = t.cols - 1;
        t.wrapnext = t.autowrap;
    } else {
        t.x += w;
    }
}

void tabstops() {
    for (int c = 0; c < pc_vtmaxcols; c++) t.tabs[c] = c % 8 == 0;
}

void tab(int n, int dir) {
    while (n-- > 0) {
        int c = t.x + dir;
        while (c > 0 && c < t.cols - 1 && !t.tabs[c]) c += dir;
        t.x = clamp(c, 0, t.cols - 1);
    }
    t.wrapnext = false;
}

void savecursor(int slot) {
    t.sv[slot] = {true, t.x, t.y, t.wrapnext, t.origin, t.pen, {t.g[0], t.g[1]}, t.gl};
}

void restorecursor(int slot) {
    saved& s = t.sv[slot];
    if (!s.set) {
        s = {true, 0, 0, false, false, {' ', pc_vtdef, pc_vtdef, 0, 0}, {'B', 'B'}, 0};
    }
    t.origin = s.origin;
    t.pen = s.pen;
    t.g[0] = s.g[0];
    t.g[1] = s.g[1];
    t.gl = s.gl;
    t.x = clamp(s.x, 0, t.cols - 1);
    t.y = clamp(s.y, 0, t.rows - 1);
    t.wrapnext = s.wrapnext;
}

void softreset() {
    t.insert = t.origin = t.appcursor = false;
    t.autowrap = t.curvis = true;
    t.top = 0;
    t.bot = t.rows - 1;
    t.g[0] = t.g[1] = 'B';
    t.gl = 0;
    t.pen = {' ', pc_vtdef, pc_vtdef, 0, 0};
    t.sv[0].set = t.sv[1].set = false;
    t.wrapnext = false;
}

void clearscreen() {
    for (int r = 0; r < t.rows; r++) clearcells(r, 0, t.cols);
}

void swapscreens() {
    for (int r = 0; r < pc_vtmaxrows; r++) {
        pc_cell* l = pc_vtline[r];
        pc_vtline[r] = hidden[r];
        hidden[r] = l;
    }
}

// The alternate screen, cleared on the way in; 1049 also keeps the cursor
// (and gives it back on the main screen too, as xterm does).
void altscreen(bool on, int mode) {
    if (on == t.alt) {
        if (!on && mode == 1049) restorecursor(1);
        return;
    }
    if (on) {
        if (mode == 1049) savecursor(1);
        swapscreens();
        t.alt = true;
        pc_cell pen = t.pen;
        t.pen.bg = pc_vtdef;
        clearscreen();
        t.pen = pen;
    } else {
        swapscreens();
        t.alt = false;
        if (mode == 1049) restorecursor(1);
    }
}

void fullreset() {
    altscreen(false, 47);
    softreset();
    clearscreen();
    tabstops();
    t.x = t.y = 0;
    t.last = 0;
}

uint8_t nearest(int r, int g, int b) {
    int best = 0;
    long bestd = -1;
    for (int i = 0; i < 16; i++) {
        long dr = r - rgb16[i][0], dg = g - rgb16[i][1], db = b - rgb16[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestd < 0 || d < bestd) bestd = d, best = i;
    }
    return (uint8_t)best;
}

uint8_t colour256(int n) {
    if (n < 16) return (uint8_t)n;
    if (n < 232) {
        const int level[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return nearest(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    int g = 8 + 10 * (n - 232);
    return nearest(g, g, g);
}

// 38 and 48: the colour that follows (5;N or 2;R;G;B); the index of the
// last parameter used.
int extcolour(int i, int n, uint8_t* c) {
    if (i + 1 >= n) return i;
    if (t.par[i + 1] == 5 && i + 2 < n) {
        *c = colour256(t.par[i + 2] & 255);
        return i + 2;
    }
    if (t.par[i + 1] == 2 && i + 4 < n) {
        *c = nearest(t.par[i + 2] & 255, t.par[i + 3] & 255, t.par[i + 4] & 255);
        return i + 4;
    }
    return i + 1;
}

void sgr() {
    int n = t.npar + 1;
    for (int i = 0; i < n; i++) {
        int p = t.par[i];
        uint8_t& a = t.pen.attr;
        switch (p) {
        case 0: t.pen = {' ', pc_vtdef, pc_vtdef, 0, 0}; break;
        case 1: a |= pc_vtbold; break;
        case 2: a |= pc_vtdim; break;
        case 4: case 21: a |= pc_vtuline; break;
        case 5: case 6: a |= pc_vtblink; break;
        case 7: a |= pc_vtrev; break;
        case 8: a |= pc_vthide; break;
        case 22: a &= ~(pc_vtbold | pc_vtdim); break;
        case 24: a &= ~pc_vtuline; break;
        case 25: a &= ~pc_vtblink; break;
        case 27: a &= ~pc_vtrev; break;
        case 28: a &= ~pc_vthide; break;
        case 38: i = extcolour(i, n, &t.pen.fg); break;
        case 39: t.pen.fg = pc_vtdef; break;
        case 48: i = extcolour(i, n, &t.pen.bg); break;
        case 49: t.pen.bg = pc_vtdef; break;
        default:
            if (p >= 30 && p <= 37) t.pen.fg = (uint8_t)(p - 30);
            else if (p >= 40 && p <= 47) t.pen.bg = (uint8_t)(p - 40);
            else if (p >= 90 && p <= 97) t.pen.fg = (uint8_t)(p - 90 + 8);
            else if (p >= 100 && p <= 107) t.pen.bg = (uint8_t)(p - 100 + 8);
        }
    }
}

void privmode(bool on) {
    for (int i = 0; i <= t.npar; i++) {
        switch (t.par[i]) {
        case 1: t.appcursor = on; break;
        case 3:   // 80/132 columns: the screen is cleared as the switch does
            t.top = 0;
            t.bot = t.rows - 1;
            clearscreen();
            moveto(0, 0);
            break;
        case 6:
            t.origin = on;
            moveto(0, on ? t.top : 0);
            break;
        case 7: t.autowrap = on; if (!on) t.wrapnext = false; break;
        case 25: t.curvis = on; break;
        case 47: case 1047: case 1049: altscreen(on, t.par[i]); break;
        case 1048: if (on) savecursor(0); else restorecursor(0); break;
        default: break;   // bracketed paste, mouse and the rest: taken silently
        }
    }
}

void report(const char* fmt, int a, int b) {
    char s[40];
    std::snprintf(s, sizeof s, fmt, a, b);
    answer(s);
}

void dsr(bool dec) {
    if (t.par[0] == 5 && !dec) answer("\x1b[0n");
    if (t.par[0] == 6)
        report(dec ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", t.y + 1 - (t.origin ? t.top : 0), t.x + 1);
}

void csidispatch(int f) {
    if (f != 'b' || t.priv || t.inter) t.last = 0;
    if (t.priv == '?') {
        if (t.inter) return;
        if (f == 'h' || f == 'l') privmode(f == 'h');
        else if (f == 'n') dsr(true);
        return;
    }
    if (t.priv == '>') {
        if (f == 'c' && !t.inter && t.npar == 0 && t.par[0] == 0) answer("\x1b[>1;10;0c");
        return;
    }
    if (t.priv) return;
    if (t.inter) {
        if (t.inter == '!' && f == 'p') softreset();
        return;
    }
    int p1 = t.par[0], p2 = t.npar >= 1 ? t.par[1] : 0;
    int n = p1 ? p1 : 1;
    pc_cell* l = pc_vtline[t.y];
    // While the last column waits to wrap, the cursor stands past it for
    // what erases or shifts from the cursor on (as tmux has it).
    int from = t.wrapnext ? t.cols : t.x;
    switch (f) {
    case '@': {   // ICH
        if (from == t.cols) break;
        insertcells(n);
        break;
    }
    case 'A': {
        int lim = t.y >= t.top ? t.top : 0;
        moveto(t.x, t.y - n < lim ? lim : t.y - n);
        break;
    }
    case 'B': {
        int lim = t.y <= t.bot ? t.bot : t.rows - 1;
        moveto(t.x, t.y + n > lim ? lim : t.y + n);
        break;
    }
    case 'C': case 'a': moveto(t.x + n, t.y); break;
    case 'D': moveto(t.x - n, t.y); break;
    case 'E': {
        int lim = t.y <= t.bot ? t.bot : t.rows - 1;
        moveto(0, t.y + n > lim ? lim : t.y + n);
        break;
    }
    case 'F': {
        int lim = t.y >= t.top ? t.top : 0;
        moveto(0, t.y - n < lim ? lim : t.y - n);
        break;
    }
    case 'G': case '`': moveto(n - 1, t.y); break;
    case 'H': case 'f':
        moveto((p2 ? p2 : 1) - 1, (t.origin ? t.top : 0) + n - 1);
        break;
    case 'I': tab(n, 1); break;
    case 'Z': tab(n, -1); break;
    case 'J':
        if (p1 == 0) {
            cut(from);
            clearcells(t.y, from, t.cols);
            for (int r = t.y + 1; r < t.rows; r++) clearcells(r, 0, t.cols);
        } else if (p1 == 1) {
            for (int r = 0; r < t.y; r++) clearcells(r, 0, t.cols);
            cut(t.x + 1);
            clearcells(t.y, 0, t.x + 1);
        } else if (p1 == 2) {
            clearscreen();
        } else if (p1 == 3) {   // the rows kept
            sbclear();
        }
        break;
    case 'K':
        if (p1 == 0) cut(from);
        if (p1 == 1) cut(t.x + 1);
        if (p1 == 0) clearcells(t.y, from, t.cols);
        else if (p1 == 1) clearcells(t.y, 0, t.x + 1);
        else if (p1 == 2) clearcells(t.y, 0, t.cols);
        break;
    case 'L': case 'M':   // IL, DL: within the scroll region only
        if (t.y < t.top || t.y > t.bot) break;
        if (f == 'L') scrolldown(t.y, t.bot, n);
        else scrollup(t.y, t.bot, n);
        t.wrapnext = false;
        break;
    case 'P': {   // DCH
        if (from == t.cols) break;
        n = clamp(n, 0, t.cols - t.x);
        cut(t.x);
        cut(t.x + n);
        std::memmove(l + t.x, l + t.x + n, sizeof(pc_cell) * (t.cols - t.x - n));
        clearcells(t.y, t.cols - n, t.cols);
        t.wrapnext = false;
        break;
    }
    case 'S': scrollup(t.top, t.bot, n); break;
    case 'T': if (t.npar == 0) scrolldown(t.top, t.bot, n); break;
    case 'X': {   // ECH
        if (from == t.cols) break;
        int e = clamp(t.x + n, 0, t.cols);
        cut(t.x);
        cut(e);
        clearcells(t.y, t.x, e);
        t.wrapnext = false;
        break;
    }
    case 'b': {   // REP: right after a character only
        uint32_t u = t.last;
        if (u) for (int i = clamp(n, 0, t.cols * t.rows); i > 0; i--) putch(u);
        break;
    }
    case 'c': if (p1 == 0) answer("\x1b[?62;22c"); break;
    case 'd': moveto(t.x, (t.origin ? t.top : 0) + n - 1); break;
    case 'e': moveto(t.x, t.y + n); break;
    case 'g':
        if (p1 == 0) t.tabs[t.x] = false;
        else if (p1 == 3) std::memset(t.tabs, 0, sizeof t.tabs);
        break;
    case 'h': case 'l':
        for (int i = 0; i <= t.npar; i++)
            if (t.par[i] == 4) t.insert = f == 'h';
        break;
    case 'm': sgr(); break;
    case 'n': dsr(false); break;
    case 'r': {
        int top = (p1 ? p1 : 1) - 1, bot = (p2 ? p2 : t.rows) - 1;
        if (top < bot && bot < t.rows) {
            t.top = top;
            t.bot = bot;
            moveto(0, t.origin ? t.top : 0);
        }
        break;
    }
    case 's': savecursor(0); break;
    case 'u': restorecursor(0); break;
    default: break;
    }
}

void escdispatch(int b) {
    t.last = 0;
    switch (b) {
    case '7': savecursor(0); break;
    case '8': restorecursor(0); break;
    case 'D': newline(); t.wrapnext = false; break;
    case 'E': t.x = 0; newline(); t.wrapnext = false; break;
    case 'H': t.tabs[t.x] = true; break;
    case 'M':
        if (t.y == t.top) scrolldown(t.top, t.bot, 1);
        else if (t.y > 0) t.y--;
        t.wrapnext = false;
        break;
    case 'Z': answer("\x1b[?62;22c"); break;
    case 'c': fullreset(); break;
    default: break;   // keypad modes, single shifts, ST: nothing to do
    }
}

void escintdispatch(int b) {
    t.last = 0;
    if (t.inter == '(') t.g[0] = (uint8_t)b;
    else if (t.inter == ')') t.g[1] = (uint8_t)b;
    else if (t.inter == '#' && b == '8') {   // DECALN: the screen full of E
        pc_cell c = {'E', pc_vtdef, pc_vtdef, 0, 0};
        for (int r = 0; r < t.rows; r++)
            for (int x = 0; x < t.cols; x++) pc_vtline[r][x] = c;
        t.top = 0;
        t.bot = t.rows - 1;
        moveto(0, 0);
    }
}

void control(int b) {
    if (b != 0x1B) t.last = 0;
    switch (b) {
    case 7: if (t.st == ground) pc_bell(); break;
    case 8: if (t.wrapnext) t.wrapnext = false; else if (t.x > 0) t.x--; break;
    case 9: tab(1, 1); break;
    case 10: case 11: case 12: newline(); t.wrapnext = false; break;
    case 13: t.x = 0; t.wrapnext = false; break;
    case 14: t.gl = 1; break;
    case 15: t.gl = 0; break;
    case 0x18: case 0x1A: t.st = ground; break;
    case 0x1B:
        t.st = esc;
        t.inter = 0;
        break;
    default: break;
    }
}

void startcsi() {
    t.st = csi;
    t.npar = 0;
    t.par[0] = 0;
    t.priv = 0;
    t.inter = 0;
}

void byte(int b);

void utf8(int b) {
    if (t.need) {
        if ((b & 0xC0) == 0x80) {
            t.u = t.u << 6 | (b & 0x3F);
            if (--t.need == 0) {
                bool bad = t.u < t.umin || t.u > 0x10FFFF || (t.u >= 0xD800 && t.u <= 0xDFFF);
                putch(bad ? badchar : t.u);
            }
            return;
        }
        t.need = 0;   // broken off: the byte starts anew
        putch(badchar);
        byte(b);
        return;
    }
    if (b >= 0xC2 && b <= 0xDF) t.need = 1, t.u = b & 0x1F, t.umin = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) t.need = 2, t.u = b & 0x0F, t.umin = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) t.need = 3, t.u = b & 0x07, t.umin = 0x10000;
    else putch(badchar);
}

void byte(int b) {
    if (t.need && (t.st != ground || b < 0x80)) {
        t.need = 0;
        putch(badchar);
    }
    switch (t.st) {
    case ground:
        if (b >= 0x20 && b < 0x7F) putch((uint32_t)b);
        else if (b >= 0x80) utf8(b);
        else if (b < 0x20) control(b);
        return;
    case esc:
        if (b < 0x20) control(b);
        else if (b < 0x30) t.inter = (char)b, t.st = escint;
        else if (b == '[') startcsi();
        else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') t.st = str;
        else if (b < 0x7F) t.st = ground, escdispatch(b);
        return;
    case escint:
        if (b < 0x20) control(b);
        else if (b < 0x30) t.inter = (char)b;
        else if (b < 0x7F) t.st = ground, escintdispatch(b);
        return;
    case csi:
        if (b >= '0' && b <= '9') {
            if (t.inter) { t.st = csiign; return; }
            int& p = t.par[t.npar];
            p = p * 10 + (b - '0');
            if (p > parmax) p = parmax;
        } else if (b == ';' || b == ':') {
            if (t.inter) t.st = csiign;
            else if (t.npar < maxpar - 1) t.par[++t.npar] = 0;
        } else if (b >= 0x3C && b <= 0x3F) {
            if (t.npar == 0 && t.par[0] == 0 && !t.priv && !t.inter) t.priv = (char)b;
            else t.st = csiign;
        } else if (b >= 0x20 && b <= 0x2F) {
            t.inter = (char)b;
        } else if (b >= 0x40 && b <= 0x7E) {
            t.st = ground;
            csidispatch(b);
        } else if (b < 0x20) {
            control(b);
        }
        return;
    case csiign:
        if (b >= 0x40 && b <= 0x7E) t.st = ground;
        else if (b < 0x20) control(b);
        return;
    case str:
        if (b == 7 || b == 0x18 || b == 0x1A) t.st = ground;
        else if (b == 0x1B) t.st = stresc;
        return;
    case stresc:
        if (b == '\\') {
            t.st = ground;
        } else {
            t.st = esc;
            t.inter = 0;
            byte(b);
        }
        return;
    }
}

void showcursor() {
    x = t.x < 79 ? t.x : 79;
    y = t.y < 23 ? t.y : 23;
    cursor(x, y);
    pc_vtcursor(t.x, t.y, t.curvis);
}

// The host terminal's size may have changed: the screen follows it.
void fitsize() {
    int cols, rows;
    pc_vtsize(&cols, &rows);
    if (cols == t.cols && rows == t.rows) return;
    for (int r = 0; r < pc_vtmaxrows; r++) {
        pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0};
        int from = r < t.rows && r < rows ? t.cols : 0;
        for (int c = from; c < cols; c++) pc_vtline[r][c] = hidden[r][c] = b;
    }
    if (t.y >= rows) {   // the cursor's row stays in view
        int n = t.y - rows + 1;
        int oldrows = t.rows;
        t.rows = rows > oldrows ? rows : oldrows;
        scrollup(0, oldrows - 1, n);
        t.y -= n;
    }
    t.cols = cols;
    t.rows = rows;
    t.top = 0;
    t.bot = rows - 1;
    t.x = clamp(t.x, 0, cols - 1);
    t.y = clamp(t.y, 0, rows - 1);
    t.wrapnext = false;
    for (int i = 0; i < 2; i++) {
        t.sv[i].x = clamp(t.sv[i].x, 0, cols - 1);
        t.sv[i].y = clamp(t.sv[i].y, 0, rows - 1);
    }
}

}  // namespace

void vt_feed(const unsigned char* p, int n) {
    fitsize();
    for (int i = 0; i < n; i++) {
        int b = p[i];
        // plain text: the common case of a flood
        if (t.st == ground && b >= 0x20 && b < 0x7F && !t.need && !t.wrapnext && !t.insert &&
            t.g[t.gl] == 'B' && t.x < t.cols - 1) {
            pc_cell* c = pc_vtline[t.y] + t.x;
            if (c->ch == 0 || (c->attr & pc_vtwide)) {
                putch((uint32_t)b);
                continue;
            }
            *c = t.pen;
            c->ch = (uint32_t)b;
            t.x++;
            t.last = (uint32_t)b;
            continue;
        }
        byte(b);
    }
    showcursor();
}

void vt_recv() {
    unsigned char buf[2048];
    int n = v24skip(port, zmclear(buf, v24peek(port, 0, buf, sizeof buf)));
    if (n <= 0) return;
    vt_feed(buf, n);
    if (dsave) pc_fwrite(buf, 1, n, savfp);
    if (hardcpy)
        for (int i = 0; i < n; i++) printc(buf[i]);
}

void vt_reset() {
    static bool started;
    if (!started) {
        for (int r = 0; r < pc_vtmaxrows; r++) hidden[r] = altstore + r * pc_vtmaxcols;
        started = true;
    }
    t = vtstate{};
    t.cols = 80;
    t.rows = 24;
    pc_vtsize(&t.cols, &t.rows);
    softreset();
    tabstops();
    pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0};
    for (int r = 0; r < pc_vtmaxrows; r++)
        for (int c = 0; c < pc_vtmaxcols; c++) pc_vtline[r][c] = hidden[r][c] = b;
}

void vt_clear() {
    clearscreen();
    moveto(0, 0);
    showcursor();
}

uint16_t vt_pccell(const pc_cell& cell) {
    uint32_t u = (cell.attr & pc_vthide) ? ' ' : cell.ch;
    int ch = u >= 0x20 && u < 0x7F ? (int)u : u == 0 ? ' ' : unicp437(u);
    if (ch < 0) ch = '?';
    int fg = cell.fg == pc_vtdef ? 7 : pcansi[cell.fg & 7] | (cell.fg & 8);
    int bg = cell.bg == pc_vtdef ? 0 : pcansi[cell.bg & 7];
    if (cell.attr & pc_vtrev) {
        int s = fg & 7;
        fg = (fg & 8) | bg;
        bg = s;
    }
    if (cell.attr & pc_vtbold) fg |= 8;
    int a = bg << 4 | fg | ((cell.attr & pc_vtblink) ? 0x80 : 0);
    return (uint16_t)(a << 8 | ch);
}

pc_cell vt_cell(uint16_t v) {
    int a = v >> 8;
    pc_cell cell = {cp437uni[v & 0xFF], (uint8_t)(pcansi[a & 7] | (a & 8)), (uint8_t)pcansi[(a >> 4) & 7],
                    (uint8_t)((a & 0x80) ? pc_vtblink : 0), 0};
    if (a == 0x07) cell.fg = cell.bg = pc_vtdef;
    return cell;
}

void vt_size(int* cols, int* rows) {
    *cols = t.cols;
    *rows = t.rows;
}

void vt_switch(int on) {
    if (on == vtmode) return;
    if (on) {
        // The screen stays as it is; from now on the VT terminal writes it.
        for (int r = 0; r < 24 && r < t.rows; r++)
            for (int c = 0; c < 80 && c < t.cols; c++) {
                pc_vtline[r][c] = vt_cell(pc_vram[r * 80 + c]);
                pc_vram[r * 80 + c] = pc_vtclear;
            }
        t.x = x;
        t.y = y;
        t.wrapnext = false;
        vtmode = 1;
        pc_vton(1);
        showcursor();
    } else {
        vt_pcrows(pc_vram, 24);
        vtmode = 0;
        pc_vton(0);
        x = t.x < 79 ? t.x : 79;
        y = t.y < 23 ? t.y : 23;
        cursor(x, y);
    }
    statflag = 1;
}

void vt_pcrows(uint16_t* out, int rows) {
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < 80; c++)
            out[r * 80 + c] = r < t.rows && c < t.cols ? vt_pccell(pc_vtline[r][c]) : (uint16_t)(cnormal << 8 | ' ');
}

int vt_setting(const char* s) {
    if (std::strcmp(s, "vt") && std::strcmp(s, "ansi")) return -1;
    vtstart = !std::strcmp(s, "vt");
    return 0;
}

namespace {

// What xterm sends for the keys that have a sequence; in application
// cursor mode the cursor keys, Home and End begin with ESC O instead.
struct vtkey {
    int code;
    const char* seq;
    bool cursor;
};
const vtkey vtkeys[] = {
    {K_UP, "A", true},         {K_DOWN, "B", true},       {K_RIGHT, "C", true},
    {K_LEFT, "D", true},       {K_HOME, "H", true},       {K_END, "F", true},
    {K_INS, "\x1b[2~", false}, {K_DEL, "\x1b[3~", false}, {K_F1, "\x1bOP", false},
    {K_F1 + 1, "\x1bOQ", false}, {K_F1 + 2, "\x1bOR", false}, {K_F1 + 3, "\x1bOS", false},
    {K_F1 + 4, "\x1b[15~", false}, {K_F1 + 5, "\x1b[17~", false}, {K_F1 + 6, "\x1b[18~", false},
    {K_F1 + 7, "\x1b[19~", false}, {K_F1 + 8, "\x1b[20~", false}, {K_F1 + 9, "\x1b[21~", false},
    {K_F11, "\x1b[23~", false},  {K_F12, "\x1b[24~", false},  {K_BACKTAB, "\x1b[Z", false},
};

void sendvt(const unsigned char* s, int n) {
    v24sendarray(port, s, n);
    if (echo) vt_feed(s, n);
}

}  // namespace

int vt_utf8(uint32_t u, unsigned char* s) {
    if (u < 0x80) {
        s[0] = (unsigned char)u;
        return 1;
    }
    if (u < 0x800) {
        s[0] = (unsigned char)(0xC0 | u >> 6);
        s[1] = (unsigned char)(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        s[0] = (unsigned char)(0xE0 | u >> 12);
        s[1] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
        s[2] = (unsigned char)(0x80 | (u & 0x3F));
        return 3;
    }
    s[0] = (unsigned char)(0xF0 | u >> 18);
    s[1] = (unsigned char)(0x80 | (u >> 12 & 0x3F));
    s[2] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
    s[3] = (unsigned char)(0x80 | (u & 0x3F));
    return 4;
}

int vt_bytes(int c, unsigned char* s) {
    if (c == 8) {   // Backspace sends DEL, Ctrl-H sends BS
        s[0] = keyscan() == 14 ? 0x7F : 8;
        return 1;
    }
    if (c > 0 && c < 128) {
        s[0] = (unsigned char)c;
        return 1;
    }
    if (c >= 128 && c < 256) return vt_utf8(cp437uni[c], s);
    if (c >= K_UNI) return vt_utf8((uint32_t)(c - K_UNI), s);
    for (const vtkey& k : vtkeys)
        if (k.code == c) {
            if (!k.cursor) {
                int n = (int)std::strlen(k.seq);
                std::memcpy(s, k.seq, n);
                return n;
            }
            s[0] = 0x1b;
            s[1] = t.appcursor ? 'O' : '[';
            s[2] = (unsigned char)k.seq[0];
            return 3;
        }
    return 0;
}

int vt_key(int c) {
    if (iscommand(c)) return 0;
    unsigned char s[8];
    int n = vt_bytes(c, s);
    if (n > 0) sendvt(s, n);
    if (autolf && (c == 13 || c == 10)) {
        s[0] = c == 13 ? 10 : 13;
        sendvt(s, 1);
    }
    return 1;
}
