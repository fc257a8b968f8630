// vtstate.cpp - the VT terminal's screen: the cursor, the modes, the
// scroll region, the two screens and their cells, and the operations that
// the parser's sequences call.
#include "vt.h"

int vtmode;

namespace vt {

constinit engine vt0{};   // the program's terminal, in zeroed memory: no work at start
engine* e = &vt0;

namespace {

// The DEC special graphics set, 5Fh-7Eh.
const uint16_t decgraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// A row that leaves the top of the main screen goes into the scrollback.
void keeprow(const pc_cell* l) { sbpushvt(l, e->cols); }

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
    for (int c = 0; c < pc_vtmaxcols; c++) e->tabs[c] = c % 8 == 0;
}

void swapscreens() {
    for (int r = 0; r < pc_vtmaxrows; r++) {
        pc_cell* l = e->line[r];
        e->line[r] = e->hidden[r];
        e->hidden[r] = l;
    }
}

}  // namespace

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

pc_cell blank() { return {' ', pc_vtdef, e->pen.bg, 0, 0, 0}; }

void clearcells(int row, int from, int to) {   // to: one past the last
    pc_cell b = blank();
    pc_cell* l = e->line[row];
    for (int c = from; c < to; c++) l[c] = b;
}

// Rows top..bot move up by n; n blank rows come in at the bottom.
void scrollup(int top, int bot, int n) {
    n = clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    pc_cell* out[pc_vtmaxrows];
    for (int i = 0; i < n; i++) out[i] = e->line[top + i];
    if (top == 0 && !e->alt)
        for (int i = 0; i < n; i++) keeprow(out[i]);
    for (int r = top; r + n <= bot; r++) e->line[r] = e->line[r + n];
    for (int i = 0; i < n; i++) {
        e->line[bot - n + 1 + i] = out[i];
        clearcells(bot - n + 1 + i, 0, e->cols);
    }
}

void scrolldown(int top, int bot, int n) {
    n = clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    pc_cell* out[pc_vtmaxrows];
    for (int i = 0; i < n; i++) out[i] = e->line[bot - i];
    for (int r = bot; r - n >= top; r--) e->line[r] = e->line[r - n];
    for (int i = 0; i < n; i++) {
        e->line[top + i] = out[i];
        clearcells(top + i, 0, e->cols);
    }
}

void newline() {
    if (e->y == e->bot)
        scrollup(e->top, e->bot, 1);
    else if (e->y < e->rows - 1)
        e->y++;
}

void moveto(int x, int y) {
    e->x = clamp(x, 0, e->cols - 1);
    e->y = e->origin ? clamp(y, e->top, e->bot) : clamp(y, 0, e->rows - 1);
    e->wrapnext = false;
}

// A change begins or ends at the boundary before column b: a wide
// character across it becomes two blanks.
void cut(int b) {
    pc_cell* l = e->line[e->y];
    if (b > 0 && b < e->cols && l[b].ch == 0 && (l[b - 1].attr & pc_vtwide)) l[b - 1] = l[b] = blank();
}

// n blank cells at x, the rest of the row moved right; a wide character
// pushed to the last column without its right half becomes a blank.
void insertcells(int n) {
    pc_cell* l = e->line[e->y];
    n = clamp(n, 0, e->cols - e->x);
    cut(e->x);
    std::memmove(l + e->x + n, l + e->x, sizeof(pc_cell) * (e->cols - e->x - n));
    clearcells(e->y, e->x, e->x + n);
    if (l[e->cols - 1].attr & pc_vtwide) l[e->cols - 1] = blank();
}

// A combining mark goes with the character before the cursor (the one
// just written while the last column waits to wrap).
void addmark(uint32_t u) {
    int c = e->wrapnext ? e->x : e->x - 1;
    if (c < 0) return;
    pc_cell* l = e->line[e->y];
    if (l[c].ch == 0 && c > 0 && (l[c - 1].attr & pc_vtwide)) c--;
    if (l[c].ch != 0) l[c].mark = (uint16_t)pc_vtmark(l[c].mark, u);
}

// A character as the set in use shows it.
uint32_t mapped(uint32_t u) {
    int set = e->g[e->ss ? e->ss : e->gl];
    e->ss = 0;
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
    if (e->wrapnext && e->autowrap) {
        e->x = 0;
        newline();
    }
    e->wrapnext = false;
    if (w == 2 && e->x == e->cols - 1) {
        if (!e->autowrap) return;
        clearcells(e->y, e->x, e->cols);
        e->x = 0;
        newline();
    }
    pc_cell* l = e->line[e->y];
    if (e->insert) insertcells(w);
    cut(e->x);
    cut(e->x + w);
    pc_cell c = e->pen;
    c.ch = shown;
    if (w == 2) {
        c.attr |= pc_vtwide;
        l[e->x] = c;
        c.ch = 0;
        c.attr &= ~pc_vtwide;
        l[e->x + 1] = c;
    } else {
        l[e->x] = c;
    }
    e->last = u;
    if (e->x + w >= e->cols) {
        e->x = e->cols - 1;
        e->wrapnext = e->autowrap;
    } else {
        e->x += w;
    }
}

// Forward while the last column waits to wrap, it waits on (as xterm has it).
void tab(int n, int dir) {
    if (e->wrapnext && dir > 0) return;
    while (n-- > 0) {
        int c = e->x + dir;
        while (c > 0 && c < e->cols - 1 && !e->tabs[c]) c += dir;
        e->x = clamp(c, 0, e->cols - 1);
    }
    e->wrapnext = false;
}

void savecursor(int slot) {
    e->sv[slot] = {true, e->x, e->y, e->wrapnext, e->origin, e->pen,
                   {e->g[0], e->g[1], e->g[2], e->g[3]}, e->gl};
}

void restorecursor(int slot) {
    saved& s = e->sv[slot];
    if (!s.set) {
        s = {true, 0, 0, false, false, {' ', pc_vtdef, pc_vtdef, 0, 0, 0}, {'B', 'B', 'B', 'B'}, 0};
    }
    e->origin = s.origin;
    e->pen = s.pen;
    std::memcpy(e->g, s.g, sizeof e->g);
    e->gl = s.gl;
    e->x = clamp(s.x, 0, e->cols - 1);
    e->y = clamp(s.y, 0, e->rows - 1);
    e->wrapnext = s.wrapnext;
}

void softreset() {
    e->insert = e->origin = e->appcursor = e->appkeypad = false;
    e->autowrap = e->curvis = true;
    e->top = 0;
    e->bot = e->rows - 1;
    e->g[0] = e->g[1] = e->g[2] = e->g[3] = 'B';
    e->gl = e->ss = 0;
    e->pen = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
    e->sv[0].set = e->sv[1].set = false;
    e->wrapnext = false;
}

void clearscreen() {
    for (int r = 0; r < e->rows; r++) clearcells(r, 0, e->cols);
}

// The alternate screen, cleared on the way in; 1049 also keeps the cursor
// (and gives it back on the main screen too, as xterm does).
void altscreen(bool on, int mode) {
    if (on == e->alt) {
        if (!on && mode == 1049) restorecursor(1);
        return;
    }
    if (on) {
        if (mode == 1049) savecursor(1);
        swapscreens();
        e->alt = true;
        pc_cell pen = e->pen;
        e->pen.bg = pc_vtdef;
        clearscreen();
        e->pen = pen;
    } else {
        swapscreens();
        e->alt = false;
        if (mode == 1049) restorecursor(1);
    }
}

void fullreset() {
    altscreen(false, 47);
    softreset();
    clearscreen();
    tabstops();
    e->x = e->y = 0;
    e->last = 0;
    e->mouse = 0;
    e->mousecode = 0;
    e->paste = false;
}

void showcursor() {
    x = e->x < 79 ? e->x : 79;
    y = e->y < 23 ? e->y : 23;
    cursor(x, y);
    pc_vtcursor(e->x, e->y, e->curvis);
}

// The host terminal's size may have changed: the screen follows it.
void fitsize() {
    int cols, rows;
    pc_vtsize(&cols, &rows);
    if (cols == e->cols && rows == e->rows) return;
    for (int r = 0; r < pc_vtmaxrows; r++) {
        pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
        int from = r < e->rows && r < rows ? e->cols : 0;
        for (int c = from; c < cols; c++) e->line[r][c] = e->hidden[r][c] = b;
    }
    if (e->y >= rows) {   // the cursor's row stays in view
        int n = e->y - rows + 1;
        int oldrows = e->rows;
        e->rows = rows > oldrows ? rows : oldrows;
        scrollup(0, oldrows - 1, n);
        e->y -= n;
    }
    e->cols = cols;
    e->rows = rows;
    e->top = 0;
    e->bot = rows - 1;
    e->x = clamp(e->x, 0, cols - 1);
    e->y = clamp(e->y, 0, rows - 1);
    e->wrapnext = false;
    for (int i = 0; i < 2; i++) {
        e->sv[i].x = clamp(e->sv[i].x, 0, cols - 1);
        e->sv[i].y = clamp(e->sv[i].y, 0, rows - 1);
    }
}

}  // namespace vt

using namespace vt;

void vt_reset() {
    for (int r = 0; r < pc_vtmaxrows; r++) {
        e->line[r] = e->store[0] + r * pc_vtmaxcols;
        e->hidden[r] = e->store[1] + r * pc_vtmaxcols;
    }
    pc_vtline = e->line;
    static_cast<vtstate&>(*e) = vtstate{};
    e->cols = 80;
    e->rows = 24;
    pc_vtsize(&e->cols, &e->rows);
    softreset();
    tabstops();
    // The screen's own size: fitsize() blanks what a larger one shows.
    pc_cell b = {' ', pc_vtdef, pc_vtdef, 0, 0, 0};
    for (int r = 0; r < e->rows; r++)
        for (int c = 0; c < e->cols; c++) e->line[r][c] = e->hidden[r][c] = b;
}

void vt::use(engine* n) {
    e = n;
    if (!e->line[0]) vt_reset();   // a new one
    pc_vtline = e->line;
}

void vt_clear() {
    clearscreen();
    moveto(0, 0);
    showcursor();
}

void vt_size(int* cols, int* rows) {
    *cols = e->cols;
    *rows = e->rows;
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
        for (int r = 0; r < 24 && r < e->rows; r++)
            for (int c = 0; c < 80 && c < e->cols; c++) {
                e->line[r][c] = vt_cell(pc_vram[r * 80 + c]);
                pc_vram[r * 80 + c] = pc_vtclear;
            }
        e->x = x;
        e->y = y;
        e->wrapnext = false;
        vtmode = 1;
        pc_vton(1);
        showcursor();
    } else {
        vt_pcrows(pc_vram, 24);
        vtmode = 0;
        pc_vton(0);
        x = e->x < 79 ? e->x : 79;
        y = e->y < 23 ? e->y : 23;
        cursor(x, y);
    }
    vt_input();
    statflag = 1;
}



