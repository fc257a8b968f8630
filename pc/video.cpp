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

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host.h"
#include "keydec.h"
#include "pc.h"
#include "video.h"

namespace rq5 {

uint16_t pc_vram[2000];
pc_uni pc_vramuni[2000];

namespace {

const uint64_t framems = 16;
// A frame that had to draw most of the screen says the line floods it: the
// next one comes later, since the host terminal cannot show more than a blur
// of such frames anyway and each costs it the whole screen.
const uint64_t floodms = 50;
const uint64_t viewms = 50;     // the frames of a view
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

// VT mode: the screen as the host terminal is to show it, and as it shows it.
bool vton;
int vtcx, vtcy, vtcuron;
int vtw = vcols, vth = vrows - 1;   // the VT screen's size for this host terminal
struct vlk {
    uint32_t ch;      // 0: the right half of a wide character
    unsigned attrs;
    int pair;         // -1: the pair of fg and bg
    int fg, bg;       // host colours (-1 the default) where pair is -1
    uint16_t mark;    // combining marks (pc_vtmarks)
    bool wide;
    bool operator==(const vlk&) const = default;
};
vlk comp[(pc_vtmaxrows + 1) * pc_vtmaxcols], vshown[(pc_vtmaxrows + 1) * pc_vtmaxcols];
int shownw, shownh;
bool brightbg;        // pairs for the bright backgrounds of VT mode
bool drawnvt;         // the last frame drew the VT screen
const pc_cell* vtover; // the VT screen shown from here while set
const pc_cell* viewc;  // the terminal area shown from here while set
int (*viewframe)();    // brings viewc up to date before a frame
uint16_t viewsnap[(vrows - 1) * vcols];   // video memory when viewc was laid

// The VT screen's colours as the host terminal has them: 256 of them, or
// 24-bit where the terminal takes them (0: the PC's 16 colours and their
// pairs). Each pair of colours gets a pair of its own from the first
// after the PC's, found again by a hash; when the pairs run out they are
// all given anew and the screen drawn again.
int hostcolours;
const int firstpair = 256, pairslots = 1 << 16;
int pairlimit;
uint64_t pairkey[pairslots];   // (fg + 2) << 32 | (bg + 2); 0 empty
int pairof[pairslots];
int npairs;
bool pairsgone;       // the pairs were given anew: every cell again
bool hostutf8 = true; // the host terminal's locale is UTF-8

// A host terminal of fewer colours or pairs (TERM=screen, linux: 8 colours
// and 64 pairs) has no pairs to spare beside the PC's. In VT mode its pairs
// then go to the colours on the screen: each pair counts the cells that
// show it, and one that no cell shows is given to the next colours needed.
// ANSI mode gets the PC's pairs back. Colours are -1 (the default) to 15.
bool dynon;           // the host's pairs follow the VT screen
bool hostdefault;     // the host terminal has default colours (pair 0)
int dynmax;           // the last pair to give
const int dynkeys = 17 * 17;
short dynof[dynkeys];   // the pair of (fg + 1) * 17 + bg + 1; 0 none
short dynkey[256];      // the colours of each pair; -1 none
int dyncount[256];      // the cells that show it
short drawnpair[(pc_vtmaxrows + 1) * pc_vtmaxcols];   // the pair of each shown cell

// The least time between two frames.
uint64_t framegap() { return viewc ? viewms : lastcells > floodcells ? floodms : framems; }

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
    brightbg = pal == vcolour16 && COLOR_PAIRS >= 256;
    if (brightbg)
        for (int bg = 8; bg < 16; bg++)
            for (int fg = 0; fg < 16; fg++)
                init_pair((short)(128 + (bg - 8) * 16 + fg), (short)vcurses(fg), (short)vcurses(bg));
}

void vtfit() {
    vtw = COLS < vcols ? vcols : COLS > pc_vtmaxcols ? pc_vtmaxcols : COLS;
    vth = LINES - 1 < vrows - 1 ? vrows - 1 : LINES - 1 > pc_vtmaxrows ? pc_vtmaxrows : LINES - 1;
}

void takesize() {
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    vtfit();
    full = true;
}

// While the terminal is too small the program runs on behind this notice:
// keys still go to it, and it shows its screen again once there is room.
void notice() {
    char msg[100];
    std::snprintf(msg, sizeof msg, "rq5term needs 80 x 25; this terminal is %dx%d.", COLS, LINES);
    const char* const more[] = {
        "It goes on by itself once the terminal is large enough.",
        "Alt-X ends rq5term; Ctrl-C goes to the line as a key.",
    };
    erase();
    int row = 0;
    for (const char* t : {(const char*)msg, more[0], more[1]}) {
        // lines broken between words for a narrow terminal
        int len = (int)std::strlen(t);
        while (len > 0 && row < LINES) {
            int n = len <= COLS ? len : COLS;
            if (n < len)
                for (int i = n; i > 0; i--)
                    if (t[i] == ' ') {
                        n = i;
                        break;
                    }
            mvaddnstr(row++, 0, t, n);
            while (n < len && t[n] == ' ') n++;
            t += n;
            len -= n;
        }
    }
    curs_set(0);
    refresh();
}

// The line drawing of the host terminal for a character, where it has one.
const cchar_t* acsof(uint32_t u) {
    switch (u) {
    case 0x2500: case 0x2550: return WACS_HLINE;
    case 0x2502: case 0x2551: return WACS_VLINE;
    case 0x250C: case 0x2552: case 0x2553: case 0x2554: return WACS_ULCORNER;
    case 0x2510: case 0x2555: case 0x2556: case 0x2557: return WACS_URCORNER;
    case 0x2514: case 0x2558: case 0x2559: case 0x255A: return WACS_LLCORNER;
    case 0x2518: case 0x255B: case 0x255C: case 0x255D: return WACS_LRCORNER;
    case 0x251C: case 0x255E: case 0x255F: case 0x2560: return WACS_LTEE;
    case 0x2524: case 0x2561: case 0x2562: case 0x2563: return WACS_RTEE;
    case 0x252C: case 0x2564: case 0x2565: case 0x2566: return WACS_TTEE;
    case 0x2534: case 0x2567: case 0x2568: case 0x2569: return WACS_BTEE;
    case 0x253C: case 0x256A: case 0x256B: case 0x256C: return WACS_PLUS;
    case 0x2591: return WACS_BOARD;
    case 0x2592: case 0x2593: return WACS_CKBOARD;
    case 0x2588: case 0x2580: case 0x2584: case 0x258C: case 0x2590: return WACS_BLOCK;
    case 0x25C6: return WACS_DIAMOND;
    case 0x00B0: return WACS_DEGREE;
    case 0x00B1: return WACS_PLMINUS;
    case 0x00B7: case 0x2219: case 0x25A0: return WACS_BULLET;
    case 0x2264: return WACS_LEQUAL;
    case 0x2265: return WACS_GEQUAL;
    case 0x03C0: return WACS_PI;
    case 0x2260: return WACS_NEQUAL;
    case 0x00A3: return WACS_STERLING;
    case 0x2191: case 0x25B2: return WACS_UARROW;
    case 0x2193: case 0x25BC: return WACS_DARROW;
    case 0x2192: case 0x25BA: return WACS_RARROW;
    case 0x2190: case 0x25C4: return WACS_LARROW;
    case 0x23BA: return WACS_S1;
    case 0x23BB: return WACS_S3;
    case 0x23BC: return WACS_S7;
    case 0x23BD: return WACS_S9;
    default: return nullptr;
    }
}

// A character with its marks as the host terminal takes it: in a locale
// that is not UTF-8, what its character set has, the terminal's line
// drawing, or '?'.
void glyph(cchar_t* cc, uint32_t ch, const uint32_t* marks, int nmarks, attr_t attrs, int pair) {
    wchar_t wc[pc_vtmarkmax + 2] = {(wchar_t)ch};
    if (!hostutf8 && ch >= 0x80) {
        char mb[MB_LEN_MAX];
        std::mbstate_t st{};
        const cchar_t* acs = acsof(ch);
        if (std::wcrtomb(mb, (wchar_t)ch, &st) == (size_t)-1 && acs) {
            attr_t a;
            short p;
            getcchar(acs, wc, &a, &p, nullptr);
            setcchar(cc, wc, attrs | a, 0, &pair);
            return;
        }
        if (std::wcrtomb(mb, (wchar_t)ch, &st) == (size_t)-1) wc[0] = '?';
        nmarks = 0;
    }
    for (int i = 0; i < nmarks; i++) wc[i + 1] = (wchar_t)marks[i];
    wc[nmarks + 1] = 0;
    setcchar(cc, wc, attrs, 0, &pair);
}

void drawrun(const uint16_t* src, const vrun& r) {
    cchar_t cells[vcols];
    for (int i = 0; i < r.len; i++) {
        uint16_t v = src[r.row * vcols + r.col + i];
        vlook l = vattr(v >> 8, pal);
        glyph(&cells[i], l.blank ? ' ' : cp437uni[v & 0xFF], nullptr, 0, l.attrs, l.pair);
    }
    mvadd_wchnstr(r.row, r.col, cells, r.len);
}

// A video memory cell as the host terminal shows it, with the character
// laid beside it (e) where it still holds.
vlk pclook(uint16_t v, const pc_uni* e = nullptr) {
    vlook l = vattr(v >> 8, pal);
    if (e && e->u && e->cell == v && !l.blank) {
        if (e->u == pc_uniright) return {0, l.attrs, l.pair, 0, 0, 0, false};
        return {e->u, l.attrs, l.pair, 0, 0, e->mark, pc_wcwidth(e->u) == 2};
    }
    return {l.blank ? (uint32_t)' ' : cp437uni[v & 0xFF], l.attrs, l.pair, 0, 0, 0, false};
}

// A VT colour as the host terminal's colour number (-1 its default).
int hostcolour(uint32_t c) {
    if (hostcolours == 256 || c == pc_vtdef) return pc_vtcolour(c, 256);
    // 24-bit: the numbers below 8 are the terminal's eight colours
    if (c < 8) return (int)c;
    uint32_t rgb = c & pc_vtrgb ? c & 0xFFFFFF : pc_vtrgbof((int)c);
    return rgb < 8 ? 0 : (int)rgb;
}

int pairfor(int fg, int bg) {
    uint64_t key = (uint64_t)(fg + 2) << 32 | (uint32_t)(bg + 2);
    unsigned h = (unsigned)((key * 0x9E3779B97F4A7C15ull) >> 48);
    for (;; h = (h + 1) & (pairslots - 1)) {
        if (pairkey[h] == key) return pairof[h];
        if (!pairkey[h]) break;
    }
    if (firstpair + npairs >= pairlimit) {   // all given: anew, and every cell again
        std::memset(pairkey, 0, sizeof pairkey);
        npairs = 0;
        pairsgone = true;
        return pairfor(fg, bg);
    }
    int p = firstpair + npairs++;
    init_extended_pair(p, fg, bg);
    pairkey[h] = key;
    pairof[h] = p;
    return p;
}

void dynreset() {
    std::memset(dynof, 0, sizeof dynof);
    std::memset(dynkey, -1, sizeof dynkey);
    std::memset(dyncount, 0, sizeof dyncount);
}

// A pair for the colours fg on bg: the one they have, one that no cell
// shows, or with every pair on the screen the nearest (the same
// background, else the default).
int dynpair(int fg, int bg) {
    if (fg < 0 && bg < 0 && hostdefault) return 0;
    int key = (fg + 1) * 17 + bg + 1;
    if (dynof[key]) return dynof[key];
    int p = 0, used = 0;
    for (int i = 1; i <= dynmax; i++) {
        if (dynkey[i] < 0) {
            p = i;
            break;
        }
        if (!dyncount[i] && !p) p = i;
        if (!used && dynkey[i] % 17 == bg + 1) used = i;
    }
    if (!p) return used;
    if (dynkey[p] >= 0) dynof[dynkey[p]] = 0;
    init_pair((short)p, (short)fg, (short)bg);
    dynkey[p] = (short)key;
    dynof[key] = (short)p;
    return p;
}

// Whether pair p shows fg on bg (else it stands in for them).
bool dynexact(int fg, int bg, int p) {
    if (fg < 0 && bg < 0 && hostdefault) return p == 0;
    return p && dynof[(fg + 1) * 17 + bg + 1] == p;
}

// A cell of video memory in the host colours of its PC pair, as setpairs
// gives them.
vlk pcdyn(vlk v) {
    int n = pal == vcolour16 ? 16 : 8;
    v.fg = vcurses(v.pair % n);
    v.bg = pccurses[v.pair / n & 7];
    v.pair = -1;
    return v;
}

// A VT cell as the host terminal shows it, in its colours (bold text of
// the first eight colours in the bright ones, as xterm has it), or
// else in the PC's with the default colours grey on black.
vlk vtlook(const pc_cell& c) {
    unsigned a = 0;
    if (c.attr & pc_vtbold) a |= A_BOLD;
    if (c.attr & pc_vtdim) a |= A_DIM;
    if (c.attr & pc_vtuline) a |= A_UNDERLINE;
    if (c.attr & pc_vtblink) a |= A_BLINK;
    if (c.attr & pc_vtrev) a |= A_REVERSE;
    uint32_t ch = (c.attr & pc_vthide) && c.ch ? ' ' : c.ch;
    uint16_t mark = (c.attr & pc_vthide) ? 0 : c.mark;
    bool wide = (c.attr & pc_vtwide) != 0;
    if (hostcolours) {
        uint32_t f = c.fg;
        if ((c.attr & pc_vtbold) && f < 8) f += 8;
        return {ch, a, -1, hostcolour(f), hostcolour(c.bg), mark, wide};
    }
    if (dynon) {   // the host's 16 or 8 colours, bright as bold with 8
        int f = pc_vtcolour(c.fg, 16), b = pc_vtcolour(c.bg, 16);
        if ((c.attr & pc_vtbold) && f >= 0 && f < 8) f += 8;
        if (COLORS < 16) {
            if (f >= 8) f -= 8, a |= A_BOLD;
            if (b >= 8) b -= 8;
        }
        if (!hostdefault) {
            if (f < 0) f = 7;
            if (b < 0) b = 0;
        }
        return {ch, a, -1, f, b, mark, wide};
    }
    const uint8_t ansipc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int f16 = pc_vtcolour(c.fg, 16), b16 = pc_vtcolour(c.bg, 16);
    int fg = f16 < 0 ? 7 : ansipc[f16 & 7] | (f16 & 8);
    int bg = b16 < 0 ? 0 : ansipc[b16 & 7] | (b16 & 8);
    if (pal == vmono) {
        if (fg & 8) a |= A_BOLD;
        return {ch, a, 0, 0, 0, mark, wide};
    }
    int pair;
    if ((bg & 8) && brightbg) {
        pair = 128 + (bg - 8) * 16 + (pal == vcolour16 ? fg : fg & 7);
        if (pal == vcolour8 && (fg & 8)) a |= A_BOLD;
    } else {
        vlook l = vattr((bg & 7) << 4 | fg, pal);
        pair = l.pair;
        a |= l.attrs;
        if (l.blank && ch) ch = ' ', mark = 0;
    }
    return {ch, a, pair, 0, 0, mark, wide};
}

// A cell of video memory that a window wrote over the view's cells.
bool overview(int r, int c) {
    return r < vrows - 1 && c < vcols && pc_vram[r * vcols + c] != viewsnap[r * vcols + c];
}

// The host screen of VT mode (w x h cells and the status row below): the
// VT cells, or the view's, where video memory lets them show.
void compose(int w, int h) {
    for (int r = 0; r < h; r++) {
        vlk* o = comp + r * w;
        const pc_cell* l = vtover ? vtover + r * pc_vtmaxcols : viewc ? viewc + r * pc_vtmaxcols : pc_vtline[r];
        for (int c = 0; c < w; c++) {
            uint16_t v = !vtover && r < vrows - 1 && c < vcols ? pc_vram[r * vcols + c] : pc_vtclear;
            bool win = !vtover && viewc ? overview(r, c) : v != pc_vtclear;
            const pc_uni* e = vton && r < vrows - 1 && c < vcols ? &pc_vramuni[r * vcols + c] : nullptr;
            o[c] = win ? dynon ? pcdyn(pclook(v, e)) : pclook(v, e) : vtlook(l[c]);
        }
        // half a wide character (at the right edge, or under a window) is a
        // blank; where the host terminal has no UTF-8 a wide one is '?' and
        // a blank
        for (int c = 0; c < w; c++) {
            if (o[c].wide && !hostutf8) o[c].ch = '?', o[c].wide = false;
            if (o[c].wide && (c + 1 >= w || o[c + 1].ch != 0)) o[c].ch = ' ', o[c].wide = false;
            if (o[c].ch == 0 && (c == 0 || !o[c - 1].wide)) o[c].ch = ' ';
        }
    }
    vlk* s = comp + h * w;
    for (int c = 0; c < w; c++) {
        s[c] = c < vcols ? pclook(pc_vram[(vrows - 1) * vcols + c]) : vlk{' ', 0, 0, 0, 0, 0, false};
        if (dynon) s[c] = pcdyn(s[c]);
    }
}

// Draws a cell; returns its pair.
int drawcell(int r, int c, const vlk& v) {
    cchar_t cc;
    uint32_t m[pc_vtmarkmax];
    int n = pc_vtmarks(v.mark, m);
    int pair = v.pair >= 0 ? v.pair : dynon ? dynpair(v.fg, v.bg) : pairfor(v.fg, v.bg);
    glyph(&cc, v.ch, m, n, v.attrs, pair);
    mvadd_wch(r, c, &cc);
    return pair;
}

// In ANSI mode the view's cells take the 80 x 24 of video memory.
int drawvt() {
    int w = vton ? vtw : vcols, h = vton ? vth : vrows - 1;
    compose(w, h);
    bool all = full || shownw != w || shownh != h;
    if (all && dynon) std::memset(dyncount, 0, sizeof dyncount);
    int n = 0;
    for (int r = 0; r <= h; r++) {
        const vlk* o = comp + r * w;
        vlk* s = vshown + r * w;
        if (!all && std::memcmp(o, s, sizeof(vlk) * w) == 0) continue;
        int stale[pc_vtmaxcols], nstale = 0;
        for (int c = 0; c < w; c++) {
            if (!all && o[c] == s[c]) continue;
            int at = o[c].ch == 0 ? c - 1 : c;   // a right half: its wide character
            int i = r * w + c;
            if (dynon && !all && dyncount[drawnpair[i]] > 0) dyncount[drawnpair[i]]--;
            int p = drawcell(r, at, o[at]);
            if (dynon) {
                dyncount[p]++;
                drawnpair[i] = (short)p;
                if (o[at].pair < 0 && !dynexact(o[at].fg, o[at].bg, p)) stale[nstale++] = c;
            }
            n++;
        }
        std::memcpy(s, o, sizeof(vlk) * w);
        for (int k = 0; k < nstale; k++) s[stale[k]].attrs = ~0u;   // in other colours: again next frame
    }
    shownw = w;
    shownh = h;
    return n;
}

// Where the host terminal's cursor belongs (-1: hidden).
void cursorwanted(int* wx, int* wy) {
    *wx = *wy = -1;
    if (overrows || (vton && vtover) || curx < 0 || curx >= vcols || cury < 0 || cury >= vrows) return;
    if (viewc) {   // a window's cursor only
        if (overview(cury, curx)) *wx = curx, *wy = cury;
    } else if (!vton) {
        *wx = curx, *wy = cury;
    } else if (curx == (vtcx < vcols - 1 ? vtcx : vcols - 1) &&
               cury == (vtcy < vrows - 2 ? vtcy : vrows - 2)) {
        if (vtcuron) *wx = vtcx, *wy = vtcy;   // the VT terminal's own
    } else {
        *wx = curx, *wy = cury == vrows - 1 ? vth : cury;   // a dialog's
    }
}

bool cursorchanged() {
    int wx, wy;
    cursorwanted(&wx, &wy);
    return wx != shownx || wy != showny;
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
    hostutf8 = pc_utf8();
    if (nocolour() || !has_colors()) {
        pal = vmono;
    } else {
        start_color();
        pal = COLORS >= 16 && COLOR_PAIRS >= 128 ? vcolour16 : COLOR_PAIRS >= 64 ? vcolour8 : vmono;
        if (pal != vmono) setpairs();
        if (pal == vcolour16 && COLORS >= 256 && COLOR_PAIRS >= 2 * firstpair) {
            hostcolours = COLORS >= 0x1000000 ? 0x1000000 : 256;
            pairlimit = COLOR_PAIRS < firstpair + pairslots / 2 ? COLOR_PAIRS : firstpair + pairslots / 2;
            use_default_colors();
        } else if (pal != vmono) {
            hostdefault = use_default_colors() == OK;
            dynmax = COLOR_PAIRS > 256 ? 255 : COLOR_PAIRS - 1;
        }
    }
    mode = pal == vmono ? 7 : 3;
    vtfit();
    started = true;
    full = true;
    shownx = showny = -1;
    curs_set(0);
    vid_draw();
    lastframe = 0;   // the blank first frame does not hold back the first screen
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
    // VT mode and a view draw their own cells but while the scrollback view
    // is back.
    bool vt = (vton || viewc) && !overrows;
    if (vt != drawnvt) {
        full = true;
        if (!vt) erase();   // a larger VT screen leaves nothing beside the 80 x 25
    }
    drawnvt = vt;
    bool dyn = vt && vton && dynmax > 0;
    if (dyn != dynon) {
        dynon = dyn;
        if (dyn) dynreset();
        else setpairs();
        full = true;
    }
    // Only a frame that drew something holds the next one back: an echo
    // after a quiet wait shows at once.
    if (vt) {
        bool drew = viewc && viewframe && viewframe();
        lastcells = drawvt();
        full = pairsgone;
        pairsgone = false;
        if (lastcells || drew) lastframe = clk_ms();
    }
    const uint16_t* src = pc_vram;
    if (overrows) {
        std::memcpy(composed, overrows, (vrows - 1) * vcols * sizeof *composed);
        std::memcpy(composed + (vrows - 1) * vcols, pc_vram + (vrows - 1) * vcols, vcols * sizeof *composed);
        src = composed;
    }
    bool cells = !vt && (full || std::memcmp(shown, src, sizeof shown) != 0);
    if (!vt && !cells && !bellwanted && !cursorchanged()) return;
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
    int wx, wy;
    cursorwanted(&wx, &wy);
    if (wx >= 0) {
        if (shownx < 0) curs_set(1);
        move(wy, wx);
        shownx = wx;
        showny = wy;
    } else {
        if (shownx >= 0) curs_set(0);
        shownx = showny = -1;
    }
    refresh();
    if (bellwanted) beep();
    bellwanted = false;
}

int vid_due() {
    uint64_t gap = framegap();
    uint64_t now = clk_ms();
    return now - lastframe >= gap ? 0 : (int)(lastframe + gap - now);
}

void vid_calm() { lastcells = 0; }

void vid_frame() {
    // A busy loop calls this once per pass: the clock is read every 32nd
    // time only (a few microseconds while data floods in).
    if (!started || (++framecalls & 31) != 0) return;
    uint64_t now = clk_ms();
    if (now - lastframe < framegap()) return;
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

void pc_vton(int on) {
    vton = on != 0;
    full = true;
}

void pc_vtsize(int* cols, int* rows) {
    *cols = vtw;
    *rows = vth;
}

void pc_vtoverlay(const pc_cell* cells) { vtover = cells; }

void pc_viewcells(const pc_cell* cells, int (*frame)()) {
    if (cells && !viewc) std::memcpy(viewsnap, pc_vram, sizeof viewsnap);
    viewc = cells;
    viewframe = frame;
    full = true;
}

void pc_vtcursor(int x, int y, int on) {
    vtcx = x;
    vtcy = y;
    vtcuron = on;
}

}  // namespace rq5
