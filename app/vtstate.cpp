// vtstate.cpp - the VT terminal's screen: the cursor, the modes, the
// scroll region, the two screens and their cells, and the operations that
// the parser's sequences call.
#include "vt.h"

int vtmode;

namespace vt {

vtstate t;

namespace {

pc_cell altstore[pc_vtmaxrows * pc_vtmaxcols];
pc_cell* hidden[pc_vtmaxrows];   // the rows of the screen not shown

// The DEC special graphics set, 5Fh-7Eh.
const uint16_t decgraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// A row that leaves the top of the main screen goes into the scrollback.
void keeprow(const pc_cell* l) { sbpushvt(l, t.cols); }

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

void tabstops() {
    for (int c = 0; c < pc_vtmaxcols; c++) t.tabs[c] = c % 8 == 0;
}

void swapscreens() {
    for (int r = 0; r < pc_vtmaxrows; r++) {
        pc_cell* l = pc_vtline[r];
        pc_vtline[r] = hidden[r];
        hidden[r] = l;
    }
}

}  // namespace

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

pc_cell blank() { return {' ', pc_vtdef, t.pen.bg, 0, 0, 0}; }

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

// A combining mark goes with the character before the cursor (the one
// just written while the last column waits to wrap).
void addmark(uint32_t u) {
    int c = t.wrapnext ? t.x : t.x - 1;
    if (c < 0) return;
    pc_cell* l = pc_vtline[t.y];
    if (l[c].ch == 0 && c > 0 && (l[c - 1].attr & pc_vtwide)) c--;
    if (l[c].ch != 0) l[c].mark = (uint16_t)pc_vtmark(l[c].mark, u);
}

// A character as the set in use shows it.
uint32_t mapped(uint32_t u) {
    int set = t.g[t.ss ? t.ss : t.gl];
    t.ss = 0;
    if (set == '0' && u >= 0x5F && u <= 0x7E) return decgraphics[u - 0x5F];
    if (set == 'A' && u == '#') return 0xA3;
    if (set == latin1 && u > 0x20 && u < 0x7F) return u + 0x80;
    return u;
}

void putch(uint32_t u) {
    uint32_t shown = u < 0x7F ? mapped(u) : u;
    int w = width(shown);
    if (w <= 0) {   // a mark goes with a cell; control characters have none
        if (w == 0) addmark(shown);
        return;
    }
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

// Forward while the last column waits to wrap, it waits on (as xterm has it).
void tab(int n, int dir) {
    if (t.wrapnext && dir > 0) return;
    while (n-- > 0) {
        int c = t.x + dir;
        while (c > 0 && c < t.cols - 1 && !t.tabs[c]) c += dir;
        t.x = clamp(c, 0, t.cols - 1);
    }
    t.wrapnext = false;
}

void savecursor(int slot) {
    t.sv[slot] = {true, t.x, t.y, t.wrapnext, t.origin, t.pen, {t.g[0], t.g[1], t.g[2], t.g[3]}, t.gl};
}

void restorecursor(int slot) {
    saved& s = t.sv[slot];
    if (!s.set) {
        s = {true, 0, 0, false, false, {' ', pc_vtdef, pc_vtdef, 0, 0, 0}, {'B', 'B', 'B', 'B'}, 0};
    }
    t.origin = s.origin;
    t.pen = s.pen;
    std::memcpy(t.g, s.g, sizeof t.g);
    t.gl = s.gl;
    t.x = clamp(s.x, 0, t.cols - 1);
    t.y = clamp(s.y, 0, t.rows - 1);
    t.wrapnext = s.wrapnext;
}

void softreset() {
    t.insert = t.origin = t.appcursor = t.appkeypad = false;
    t.autowrap = t.curvis = true;
    t.top = 0;
    t.bot = t.rows - 1;
    t.g[0] = t.g[1] = t.g[2] = t.g[3] = 'B';
    t.gl = t.ss = 0;
    t.pen = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
    t.sv[0].set = t.sv[1].set = false;
    t.wrapnext = false;
}

void clearscreen() {
    for (int r = 0; r < t.rows; r++) clearcells(r, 0, t.cols);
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
    t.mouse = 0;
    t.mousecode = 0;
    t.paste = false;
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
        pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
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

}  // namespace vt

using namespace vt;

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
    pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
    for (int r = 0; r < pc_vtmaxrows; r++)
        for (int c = 0; c < pc_vtmaxcols; c++) pc_vtline[r][c] = hidden[r][c] = b;
}

void vt_clear() {
    clearscreen();
    moveto(0, 0);
    showcursor();
}

void vt_size(int* cols, int* rows) {
    *cols = t.cols;
    *rows = t.rows;
}

// A view that took the ANSI screen for its time gives the VT screen back
// cell for cell: it was never written meanwhile.
void vt_resume() {
    if (vtmode) return;
    for (int i = 0; i < 24 * 80; i++) pc_vram[i] = pc_vtclear;
    vtmode = 1;
    pc_vton(1);
    showcursor();
    statflag = 1;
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
    vt_input();
    statflag = 1;
}



