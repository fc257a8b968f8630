// vt.h - the VT terminal's parts between its modules: the engine, its
// state and its screens, which the parser (vtparse.cpp) changes through
// the screen's operations (vtstate.cpp); the keys (vtkeys.cpp) read its
// modes.
#pragma once
#include <cstring>

#include "seq.h"

namespace vt {

const uint32_t badchar = 0xFFFD;
const uint8_t latin1 = 0x80 | 'A';   // the 96 characters of ISO 8859-1's right half

// One stream of bytes for the screen: its escape sequence and its UTF-8
// character so far. Received bytes and the terminal's own (echo, messages)
// each have one, so that neither breaks into the other's.
struct vtinput {
    seqparser sq;
    uint32_t u, umin;
    int need;
};

struct saved {
    bool set;
    int x, y;
    bool wrapnext, origin;
    pc_cell pen;
    uint8_t g[4];
    int gl;
};

struct vtstate {
    int cols, rows;
    int x, y;
    bool wrapnext;           // the last column was written: the next character wraps
    pc_cell pen;             // colours and attributes of new text
    int top, bot;            // scroll region, rows inclusive
    bool insert, origin, autowrap, appcursor, curvis, alt;
    bool appkeypad;          // the keypad in application mode (DECKPAM)
    int mouse;               // the mouse reports asked for: 1000, 1002, 1003, 0 none
    int mousecode;           // their form: 1006 SGR, 1005 UTF-8, 1015 urxvt, 0 X10
    bool paste;              // bracketed paste
    uint8_t g[4];            // G0-G3: 'B' ASCII, '0' DEC special graphics, 'A' UK, latin1
    int gl;                  // the set of GL: 0-3 (SI, SO, LS2, LS3)
    int ss;                  // the set of the next character alone (SS2, SS3), or 0
    saved sv[2];             // DECSC (and SCP), and the cursor that 1049 keeps
    bool tabs[pc_vtmaxcols];
    uint32_t last;           // the character just shown, for REP (0: a control came since)
    vtinput rx, local;       // the parsers of received bytes and of the terminal's own
};

// A VT terminal: its state and its two screens, whose rows it scrolls by
// turning pointers. Several may exist; the one at work is `e`, and the
// renderer shows its rows (pc_vtline).
struct engine : vtstate {
    pc_cell store[2][pc_vtmaxrows * pc_vtmaxcols];   // the cells of the main and the alternate screen
    pc_cell* line[pc_vtmaxrows];     // the rows shown, top first
    pc_cell* hidden[pc_vtmaxrows];   // the rows of the screen not shown
};

extern engine* e;
// n at work from now on, its rows on the screen; a new one at power-on
// state (vt_reset).
void use(engine* n);

// The screen's operations (vtstate.cpp).
int clamp(int v, int lo, int hi);
pc_cell blank();
void clearcells(int row, int from, int to);
void scrollup(int top, int bot, int n);
void scrolldown(int top, int bot, int n);
void newline();
void moveto(int x, int y);
void cut(int b);
void insertcells(int n);
void putch(uint32_t u);
void tab(int n, int dir);
void savecursor(int slot);
void restorecursor(int slot);
void softreset();
void clearscreen();
void altscreen(bool on, int mode);
void fullreset();
void showcursor();
void fitsize();

}  // namespace vt
