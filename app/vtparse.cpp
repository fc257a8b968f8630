// vtparse.cpp - VT mode: a VT220-class terminal with the xterm extensions
// that today's programs use, on the VT screen of pc.h: the parser and what
// its sequences do.
//
// Received bytes are fed to the parser (seq.cpp, the VT rules) in runs as
// they wait in the queue; it never waits on the line, so a sequence may end
// in a later run. The terminal's own bytes (the echo of typed keys, its
// messages) have a parser of their own. Text is UTF-8 (a malformed
// sequence is U+FFFD, wide characters take two cells);
// DEC line drawing through G0/G1 and SO/SI; OSC, DCS, APC, PM and SOS
// strings are read to their end and dropped; DA and DSR are answered on the
// line. A C0 control inside a sequence acts at once, as on a VT100;
// parameters of any length are clamped.
#include "vt.h"

namespace vt {

namespace {

vtinput* in;   // the stream being fed
seqparser& sq() { return in->sq; }

void answer(const char* s) { v24sendarray(port, (const unsigned char*)s, (int)std::strlen(s)); }

uint32_t rgb(int r, int g, int b) { return pc_vtrgb | (r & 255) << 16 | (g & 255) << 8 | (b & 255); }

// 38 and 48: the colour that follows (5;N or 2;R;G;B); the index of the
// last parameter used.
int extcolour(int i, int n, uint32_t* c) {
    if (i + 1 >= n) return i;
    if (sq().par[i + 1] == 5 && i + 2 < n) {
        *c = (uint32_t)(sq().par[i + 2] & 255);
        return i + 2;
    }
    if (sq().par[i + 1] == 2 && i + 4 < n) {
        *c = rgb(sq().par[i + 2], sq().par[i + 3], sq().par[i + 4]);
        return i + 4;
    }
    return i + 1;
}

// A parameter with sub-parameters (4:3, 38:2::R:G:B, 38:5:N): the
// parameters p[0..n) are one; what is not understood is left alone.
void sgrsub(const int* p, int n) {
    uint32_t* c = p[0] == 38 ? &e->pen.fg : p[0] == 48 ? &e->pen.bg : nullptr;
    if (c && p[1] == 5 && n >= 3) *c = (uint32_t)(p[2] & 255);
    else if (c && p[1] == 2 && n == 5) *c = rgb(p[2], p[3], p[4]);
    else if (c && p[1] == 2 && n >= 6) *c = rgb(p[3], p[4], p[5]);   // after the colour space
    else if (p[0] == 4) e->pen.attr = p[1] ? e->pen.attr | pc_vtuline : e->pen.attr & ~pc_vtuline;
}

void sgr() {
    int n = sq().npar + 1;
    for (int i = 0; i < n; i++) {
        int j = i + 1;
        while (j < n && (sq().sub >> j & 1)) j++;
        if (j > i + 1) {
            sgrsub(sq().par + i, j - i);
            i = j - 1;
            continue;
        }
        int p = sq().par[i];
        uint8_t& a = e->pen.attr;
        switch (p) {
        case 0: e->pen = {' ', pc_vtdef, pc_vtdef, 0, 0, 0}; break;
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
        case 38: i = extcolour(i, n, &e->pen.fg); break;
        case 39: e->pen.fg = pc_vtdef; break;
        case 48: i = extcolour(i, n, &e->pen.bg); break;
        case 49: e->pen.bg = pc_vtdef; break;
        default:
            if (p >= 30 && p <= 37) e->pen.fg = (uint32_t)(p - 30);
            else if (p >= 40 && p <= 47) e->pen.bg = (uint32_t)(p - 40);
            else if (p >= 90 && p <= 97) e->pen.fg = (uint32_t)(p - 90 + 8);
            else if (p >= 100 && p <= 107) e->pen.bg = (uint32_t)(p - 100 + 8);
        }
    }
}

void privmode(bool on) {
    for (int i = 0; i <= sq().npar; i++) {
        switch (sq().par[i]) {
        case 1: e->appcursor = on; break;
        case 3:   // 80/132 columns: the screen is cleared as the switch does
            e->top = 0;
            e->bot = e->rows - 1;
            clearscreen();
            moveto(0, 0);
            break;
        case 6:
            e->origin = on;
            moveto(0, on ? e->top : 0);
            break;
        case 7: e->autowrap = on; if (!on) e->wrapnext = false; break;
        case 25: e->curvis = on; break;
        case 47: case 1047: case 1049: altscreen(on, sq().par[i]); break;
        case 1048: if (on) savecursor(0); else restorecursor(0); break;
        // Mouse reports: one mode at a time, and any of them off is off.
        case 1000: case 1002: case 1003: e->mouse = on ? sq().par[i] : 0; break;
        case 1005: case 1006: case 1015:   // one form at a time; a reset ends only its own, as in xterm
            if (on) e->mousecode = sq().par[i];
            else if (e->mousecode == sq().par[i]) e->mousecode = 0;
            break;
        case 2004: e->paste = on; break;
        default: break;   // the rest: taken silently
        }
    }
}

void report(const char* fmt, int a, int b) {
    char s[40];
    std::snprintf(s, sizeof s, fmt, a, b);
    answer(s);
}

void dsr(bool dec) {
    if (sq().par[0] == 5 && !dec) answer("\x1b[0n");
    if (sq().par[0] == 6)
        report(dec ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", e->y + 1 - (e->origin ? e->top : 0), e->x + 1);
}

void csidispatch(int f) {
    if (f != 'b' || sq().priv || sq().inter) e->last = 0;
    if (sq().priv == '?') {
        if (sq().inter) return;
        if (f == 'h' || f == 'l') privmode(f == 'h');
        else if (f == 'n') dsr(true);
        return;
    }
    if (sq().priv == '>') {
        if (f == 'c' && !sq().inter && sq().npar == 0 && sq().par[0] == 0) answer("\x1b[>1;10;0c");
        return;
    }
    if (sq().priv) return;
    if (sq().inter) {
        if (sq().inter == '!' && f == 'p') softreset();
        return;
    }
    int p1 = sq().par[0], p2 = sq().npar >= 1 ? sq().par[1] : 0;
    int n = p1 ? p1 : 1;
    pc_cell* l = e->line[e->y];
    // What erases or shifts from the cursor on does so at the last column
    // while it waits to wrap, and the wrap is off (as xterm has it).
    switch (f) {
    case '@':   // ICH
        insertcells(n);
        e->wrapnext = false;
        break;
    case 'A': {
        int lim = e->y >= e->top ? e->top : 0;
        moveto(e->x, e->y - n < lim ? lim : e->y - n);
        break;
    }
    case 'B': {
        int lim = e->y <= e->bot ? e->bot : e->rows - 1;
        moveto(e->x, e->y + n > lim ? lim : e->y + n);
        break;
    }
    case 'C': case 'a': moveto(e->x + n, e->y); break;
    case 'D': moveto(e->x - n, e->y); break;
    case 'E': {
        int lim = e->y <= e->bot ? e->bot : e->rows - 1;
        moveto(0, e->y + n > lim ? lim : e->y + n);
        break;
    }
    case 'F': {
        int lim = e->y >= e->top ? e->top : 0;
        moveto(0, e->y - n < lim ? lim : e->y - n);
        break;
    }
    case 'G': case '`': moveto(n - 1, e->y); break;
    case 'H': case 'f':
        moveto((p2 ? p2 : 1) - 1, (e->origin ? e->top : 0) + n - 1);
        break;
    case 'I': tab(n, 1); break;
    case 'Z': tab(n, -1); break;
    case 'J':
        if (p1 == 0) {
            cut(e->x);
            clearcells(e->y, e->x, e->cols);
            for (int r = e->y + 1; r < e->rows; r++) clearcells(r, 0, e->cols);
        } else if (p1 == 1) {
            for (int r = 0; r < e->y; r++) clearcells(r, 0, e->cols);
            cut(e->x + 1);
            clearcells(e->y, 0, e->x + 1);
        } else if (p1 == 2) {
            clearscreen();
        } else if (p1 == 3) {   // the rows kept
            sbclear();
        }
        if (p1 < 2) e->wrapnext = false;
        break;
    case 'K':
        if (p1 == 0) cut(e->x);
        if (p1 == 1) cut(e->x + 1);
        if (p1 == 0) clearcells(e->y, e->x, e->cols);
        else if (p1 == 1) clearcells(e->y, 0, e->x + 1);
        else if (p1 == 2) clearcells(e->y, 0, e->cols);
        e->wrapnext = false;
        break;
    case 'L': case 'M':   // IL, DL: within the scroll region only
        if (e->y < e->top || e->y > e->bot) break;
        if (f == 'L') scrolldown(e->y, e->bot, n);
        else scrollup(e->y, e->bot, n);
        e->wrapnext = false;
        break;
    case 'P': {   // DCH
        n = clamp(n, 0, e->cols - e->x);
        cut(e->x);
        cut(e->x + n);
        std::memmove(l + e->x, l + e->x + n, sizeof(pc_cell) * (e->cols - e->x - n));
        clearcells(e->y, e->cols - n, e->cols);
        e->wrapnext = false;
        break;
    }
    case 'S': scrollup(e->top, e->bot, n); break;
    case 'T': if (sq().npar == 0) scrolldown(e->top, e->bot, n); break;
    case 'X': {   // ECH
        int end = clamp(e->x + n, 0, e->cols);
        cut(e->x);
        cut(end);
        clearcells(e->y, e->x, end);
        e->wrapnext = false;
        break;
    }
    case 'b': {   // REP: right after a character only
        uint32_t u = e->last;
        if (u) for (int i = clamp(n, 0, e->cols * e->rows); i > 0; i--) putch(u);
        e->last = 0;   // and not once more
        break;
    }
    case 'c': if (p1 == 0) answer("\x1b[?62;22c"); break;
    case 'd': moveto(e->x, (e->origin ? e->top : 0) + n - 1); break;
    case 'e': moveto(e->x, e->y + n); break;
    case 'g':
        if (p1 == 0) e->tabs[e->x] = false;
        else if (p1 == 3) std::memset(e->tabs, 0, sizeof e->tabs);
        break;
    case 'h': case 'l':
        for (int i = 0; i <= sq().npar; i++)
            if (sq().par[i] == 4) e->insert = f == 'h';
        break;
    case 'm': sgr(); break;
    case 'n': dsr(false); break;
    case 'r': {
        int top = (p1 ? p1 : 1) - 1, bot = clamp((p2 ? p2 : e->rows) - 1, 0, e->rows - 1);
        if (top < bot) {
            e->top = top;
            e->bot = bot;
            moveto(0, e->origin ? e->top : 0);
        }
        break;
    }
    case 's': savecursor(0); break;
    case 'u': restorecursor(0); break;
    default: break;
    }
}

void escdispatch(int b) {
    e->last = 0;
    switch (b) {
    case '7': savecursor(0); break;
    case '8': restorecursor(0); break;
    case 'D': newline(); e->wrapnext = false; break;
    case 'E': e->x = 0; newline(); e->wrapnext = false; break;
    case 'H': e->tabs[e->x] = true; break;
    case 'M':
        if (e->y == e->top) scrolldown(e->top, e->bot, 1);
        else if (e->y > 0) e->y--;
        e->wrapnext = false;
        break;
    case 'Z': answer("\x1b[?62;22c"); break;
    case 'c': fullreset(); break;
    case 'N': e->ss = 2; break;
    case 'O': e->ss = 3; break;
    case 'n': e->gl = 2; break;
    case 'o': e->gl = 3; break;
    case '=': e->appkeypad = true; break;
    case '>': e->appkeypad = false; break;
    default: break;   // ST: nothing to do
    }
}

void escintdispatch(int b) {
    e->last = 0;
    if (sq().inter >= '(' && sq().inter <= '+') e->g[sq().inter - '('] = (uint8_t)b;   // 94 characters
    else if (sq().inter >= '-' && sq().inter <= '/')   // 96 characters
        e->g[sq().inter - ','] = b == 'A' ? latin1 : 'B';
    else if (sq().inter == '#' && b == '8') {   // DECALN: the screen full of E
        pc_cell c = {'E', pc_vtdef, pc_vtdef, 0, 0, 0};
        for (int r = 0; r < e->rows; r++)
            for (int x = 0; x < e->cols; x++) e->line[r][x] = c;
        e->top = 0;
        e->bot = e->rows - 1;
        moveto(0, 0);
    }
}

void control(int b) {
    if (b != 0x1B) e->last = 0;
    switch (b) {
    case 7: if (sq().st == sq_ground) pc_bell(); break;
    case 8:   // at the pending wrap too, as xterm without reverse wrap
        if (e->x > 0) e->x--;
        e->wrapnext = false;
        break;
    case 9: tab(1, 1); break;
    case 10: case 11: case 12: newline(); e->wrapnext = false; break;
    case 13: e->x = 0; e->wrapnext = false; break;
    case 14: e->gl = 1; break;
    case 15: e->gl = 0; break;
    default: break;
    }
}

void byte(int b);

void utf8(int b) {
    if (in->need) {
        if ((b & 0xC0) == 0x80) {
            in->u = in->u << 6 | (b & 0x3F);
            if (--in->need == 0) {
                bool bad = in->u < in->umin || in->u > 0x10FFFF || (in->u >= 0xD800 && in->u <= 0xDFFF);
                putch(bad ? badchar : in->u);
            }
            return;
        }
        in->need = 0;   // broken off: the byte starts anew
        putch(badchar);
        byte(b);
        return;
    }
    if (b >= 0xC2 && b <= 0xDF) in->need = 1, in->u = b & 0x1F, in->umin = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) in->need = 2, in->u = b & 0x0F, in->umin = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) in->need = 3, in->u = b & 0x07, in->umin = 0x10000;
    else putch(badchar);
}

void byte(int b) {
    if (in->need && (sq().st != sq_ground || b < 0x80)) {
        in->need = 0;
        putch(badchar);
    }
    switch (seqbyte(&sq(), &vtrules, b)) {
    case sa_print:
        if (b < 0x80) putch((uint32_t)b);
        else utf8(b);
        break;
    case sa_ctl: control(b); break;
    case sa_csi: csidispatch(b); break;
    case sa_esc: escdispatch(b); break;
    case sa_escint: escintdispatch(b); break;
    }
}

// The bytes of one stream to the screen.
void feed(vtinput* from, const unsigned char* p, int n) {
    in = from;
    fitsize();
    for (int i = 0; i < n; i++) {
        int b = p[i];
        // UTF-8 outside a sequence, as byte() would pass it to utf8()
        if (b >= 0x80 && in->sq.st == sq_ground) {
            if (in->need && (b & 0xC0) != 0x80) {   // broken off: the byte starts anew
                in->need = 0;
                putch(badchar);
            }
            if (in->need || (b >= 0xC2 && b <= 0xF4)) {
                utf8(b);
                continue;
            }
        } else if (in->need) {
            byte(b);
            continue;
        }
        // the body of a string (OSC, DCS...): dropped up to its end
        if (in->sq.st == sq_str && b != 7 && b != 0x18 && b != 0x1A && b != 0x1B) continue;
        // plain text, and bytes that start no UTF-8 character (U+FFFD, one
        // column): the common cases of a flood
        uint32_t u = 0;
        if (in->sq.st == sq_ground && !e->wrapnext && !e->insert && e->x < e->cols - 1) {
            if (b >= 0x20 && b < 0x7F && e->g[e->gl] == 'B' && !e->ss) u = (uint32_t)b;
            else if (b >= 0x80 && (b < 0xC2 || b > 0xF4)) u = badchar;
        }
        if (!u) {
            byte(b);
            continue;
        }
        pc_cell* c = e->line[e->y] + e->x;
        if (c->ch == 0 || (c->attr & pc_vtwide)) {
            putch(u);
            continue;
        }
        *c = e->pen;
        c->ch = u;
        e->x++;
        e->last = u;
    }
    showcursor();
    vt_input();
}

}  // namespace

}  // namespace vt

using namespace vt;

void vt_feed(const unsigned char* p, int n) { feed(&e->rx, p, n); }

void vt_local(const unsigned char* p, int n) { feed(&e->local, p, n); }

void vt_recv() {
    unsigned char buf[2048];
    int n = v24skip(port, zmclear(buf, v24peek(port, 0, buf, sizeof buf)));
    if (n <= 0) return;
    vt_feed(buf, n);
    if (dsave) pc_fwrite(buf, 1, n, savfp);
    if (hardcpy)
        for (int i = 0; i < n; i++) printc(buf[i]);
}

