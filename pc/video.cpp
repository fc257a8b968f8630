// video.cpp - text video memory, the BIOS cursor and the renderer that
// shows them on the host terminal with ncursesw.
//
// The renderer keeps a copy of what the host terminal shows and draws only
// the cells that differ, at most one frame per framems while the program
// is busy (pc_idle) and at once before it sleeps (pc_wait): the terminal
// sees screen changes, never the line's bytes.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "keydec.h"
#include "pc.h"
#include "video.h"

namespace rq5 {

uint16_t pc_vram[2000];

namespace {

const uint64_t framems = 16;
// A frame that had to draw most of the screen says the line floods it: the
// next one comes later, since the host terminal cannot show more than a blur
// of such frames anyway and each costs it the whole screen.
const uint64_t floodms = 50;
const int floodcells = 1200;
const int gapmax = 3;          // unchanged cells drawn over to join two stretches

// PC colour order (black blue green cyan red magenta brown grey) to curses.
const short pccurses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

int curx, cury;
bool started;
vpalette pal = vmono;
int mode = 3;
uint16_t shown[vrows * vcols];  // what the host terminal shows
bool full = true;               // the host terminal shows nothing known
int shownx = -1, showny = -1;   // the cursor as shown; -1: hidden
bool bellwanted;
bool small;                     // the host terminal is below 80 x 25
uint64_t lastframe;
int lastcells;                  // cells the last frame drew
unsigned framecalls;
vrun runs[vmaxruns];
const uint16_t* overrows;       // rows 0..23 shown from here while set
uint16_t composed[vrows * vcols];

bool nocolour() {
    const char* s = std::getenv("NO_COLOR");
    return s && *s;
}

void setpairs() {
    int nfg = pal == vcolour16 ? 16 : 8;
    for (int bg = 0; bg < 8; bg++)
        for (int fg = 0; fg < nfg; fg++) {
            int p = vpair(fg, bg, pal);
            if (p) init_pair((short)p, (short)vcurses(fg), pccurses[bg]);
        }
}

void takesize() {
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    full = true;
}

void notice() {
    char msg[100];
    std::snprintf(msg, sizeof msg, "rq5term needs 80 x 25; this terminal is %dx%d", COLS, LINES);
    erase();
    mvaddstr(0, 0, msg);
    curs_set(0);
    refresh();
}

void drawrun(const uint16_t* src, const vrun& r) {
    cchar_t cells[vcols];
    for (int i = 0; i < r.len; i++) {
        uint16_t v = src[r.row * vcols + r.col + i];
        vlook l = vattr(v >> 8, pal);
        wchar_t wc[2] = {(wchar_t)(l.blank ? ' ' : cp437uni[v & 0xFF]), 0};
        setcchar(&cells[i], wc, l.attrs, (short)l.pair, nullptr);
    }
    mvadd_wchnstr(r.row, r.col, cells, r.len);
}

bool cursoron() { return !overrows && curx >= 0 && curx < vcols && cury >= 0 && cury < vrows; }

bool cursorchanged() {
    bool on = cursoron();
    return on ? (curx != shownx || cury != showny) : shownx >= 0;
}

}  // namespace

// ---- the pure parts (video.h) ----

int vdiff(const uint16_t* old, const uint16_t* cur, vrun* out) {
    int n = 0;
    for (int row = 0; row < vrows; row++) {
        const uint16_t* a = old ? old + row * vcols : nullptr;
        const uint16_t* b = cur + row * vcols;
        if (!a) {
            out[n++] = {row, 0, vcols};
            continue;
        }
        int c = 0;
        while (c < vcols) {
            if (a[c] == b[c]) {
                c++;
                continue;
            }
            int start = c, end = c + 1;   // end: one past the last changed cell
            for (int k = end; k < vcols && k - end <= gapmax; k++)
                if (a[k] != b[k]) end = k + 1;
            out[n++] = {row, start, end - start};
            c = end;
        }
    }
    return n;
}

int vpair(int fg, int bg, vpalette p) {
    if (p == vcolour16) return (bg & 7) * 16 + (fg & 15);
    if (p == vcolour8) return (bg & 7) * 8 + (fg & 7);
    return 0;
}

int vcurses(int c) { return pccurses[c & 7] + (c & 8); }

vlook vattr(int attr, vpalette p) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    vlook l{0, (attr & 0x80) ? (unsigned)A_BLINK : 0u, false};
    if (p == vmono) {
        if ((attr & 0x77) == 0) return {0, 0, true};   // as the monochrome adapter: not shown
        if (bg) l.attrs |= A_REVERSE;
        else if ((fg & 7) == 1) l.attrs |= A_UNDERLINE;
        if (fg & 8) l.attrs |= A_BOLD;
        return l;
    }
    if (p == vcolour8 && (fg & 8)) {
        fg &= 7;
        l.attrs |= A_BOLD;
    }
    if (fg == 0 && bg == 0) {   // black on black has no pair of its own: grey on black
        l.pair = vpair(7, 0, p);
        if (l.attrs & A_BOLD) l.attrs = (l.attrs & ~A_BOLD) | A_DIM;   // dark grey
        else l.blank = true;
        return l;
    }
    l.pair = vpair(fg, bg, p);
    return l;
}

// ---- host.h ----

int vid_start() {
    if (nocolour() || !has_colors()) {
        pal = vmono;
    } else {
        start_color();
        pal = COLORS >= 16 && COLOR_PAIRS >= 128 ? vcolour16 : COLOR_PAIRS >= 64 ? vcolour8 : vmono;
        if (pal != vmono) setpairs();
    }
    mode = pal == vmono ? 7 : 3;
    started = true;
    full = true;
    shownx = showny = -1;
    curs_set(0);
    vid_draw();
    return 0;
}

void vid_full() { full = true; }

void vid_draw() {
    if (!started) return;
    if (term_resized.exchange(0)) takesize();
    bool nowsmall = LINES < vrows || COLS < vcols;
    if (nowsmall) {
        if (full || !small) notice();
        small = true;
        full = false;
        return;
    }
    if (small) {
        small = false;
        full = true;
    }
    const uint16_t* src = pc_vram;
    if (overrows) {
        std::memcpy(composed, overrows, (vrows - 1) * vcols * sizeof *composed);
        std::memcpy(composed + (vrows - 1) * vcols, pc_vram + (vrows - 1) * vcols, vcols * sizeof *composed);
        src = composed;
    }
    bool cells = full || std::memcmp(shown, src, sizeof shown) != 0;
    if (!cells && !bellwanted && !cursorchanged()) return;
    if (cells) {
        if (full) clearok(curscr, TRUE);
        int n = vdiff(full ? nullptr : shown, src, runs);
        lastcells = 0;
        for (int i = 0; i < n; i++) {
            drawrun(src, runs[i]);
            lastcells += runs[i].len;
        }
        std::memcpy(shown, src, sizeof shown);
        full = false;
        lastframe = clk_ms();
    }
    if (cursoron()) {
        if (shownx < 0) curs_set(1);
        move(cury, curx);
        shownx = curx;
        showny = cury;
    } else {
        if (shownx >= 0) curs_set(0);
        shownx = showny = -1;
    }
    refresh();
    if (bellwanted) beep();
    bellwanted = false;
}

int vid_due() {
    uint64_t gap = lastcells > floodcells ? floodms : framems;
    uint64_t now = clk_ms();
    return now - lastframe >= gap ? 0 : (int)(lastframe + gap - now);
}

void vid_calm() { lastcells = 0; }

void vid_frame() {
    // A busy loop calls this once per pass: the clock is read every 32nd
    // time only (a few microseconds while data floods in).
    if (!started || (++framecalls & 31) != 0) return;
    uint64_t now = clk_ms();
    if (now - lastframe < (lastcells > floodcells ? floodms : framems)) return;
    lastframe = now;
    vid_draw();
}

// ---- pc.h ----

int pc_vmode() { return mode; }

void pc_setcursor(int x, int y) {
    curx = x;
    cury = y;
}

void pc_getcursor(int* x, int* y) {
    *x = curx;
    *y = cury;
}

void pc_bell() { bellwanted = true; }

void pc_redraw() { full = true; }

void pc_overlay(const uint16_t* rows) { overrows = rows; }

}  // namespace rq5
