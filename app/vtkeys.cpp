// vtkeys.cpp - the keys in VT mode: what each typed key sends to the far
// end, as xterm sends it for TERM=xterm-256color; the far end's bracketed
// paste and mouse reports.
//
// Alt-letters run commands, unless a command prefix is set: then the host's
// Alt goes to the far end as ESC and the letter, as readline, emacs and
// nano want it, and only the prefix reaches the commands.
#include "vt.h"

using namespace vt;

namespace {

// The keys that have a sequence. Those with a number send CSI n ~, the
// others CSI and their final, SS3 and the final for F1-F4 (ss3 1) and in
// application cursor mode for the cursor keys, Home and End (ss3 2). With
// modifiers: CSI n;m ~ and CSI 1;m final, m being 1 + Shift 1, Alt 2,
// Ctrl 4.
struct vtkey {
    int code;
    char final;
    uint8_t n;
    uint8_t ss3;
};
const vtkey vtkeys[] = {
    {K_UP, 'A', 0, 2},    {K_DOWN, 'B', 0, 2},  {K_RIGHT, 'C', 0, 2}, {K_LEFT, 'D', 0, 2},
    {K_HOME, 'H', 0, 2},  {K_END, 'F', 0, 2},   {K_INS, '~', 2, 0},   {K_DEL, '~', 3, 0},
    {K_PGUP, '~', 5, 0},  {K_PGDN, '~', 6, 0},  {K_F1, 'P', 0, 1},    {K_F1 + 1, 'Q', 0, 1},
    {K_F1 + 2, 'R', 0, 1}, {K_F1 + 3, 'S', 0, 1}, {K_F1 + 4, '~', 15, 0}, {K_F1 + 5, '~', 17, 0},
    {K_F1 + 6, '~', 18, 0}, {K_F1 + 7, '~', 19, 0}, {K_F1 + 8, '~', 20, 0}, {K_F1 + 9, '~', 21, 0},
    {K_F11, '~', 23, 0},  {K_F12, '~', 24, 0},
};

// The keypad's keys in application mode: the PC keypad's scan code and
// character (E0h for those the PC keypad does not tell apart) and xterm's
// SS3 final.
struct padkey {
    uint8_t scan;
    char ch, final;
};
const padkey padkeys[] = {
    {82, '0', 'p'}, {79, '1', 'q'}, {80, '2', 'r'}, {81, '3', 's'}, {75, '4', 't'}, {76, '5', 'u'},
    {77, '6', 'v'}, {71, '7', 'w'}, {72, '8', 'x'}, {73, '9', 'y'}, {83, '.', 'n'}, {55, '*', 'j'},
    {74, '-', 'm'}, {78, '+', 'k'}, {0xE0, 13, 'M'}, {0xE0, '/', 'o'}, {0xE0, ',', 'l'}, {0xE0, '=', 'X'},
};

void sendvt(const unsigned char* s, int n) {
    v24sendarray(port, s, n);
    if (echo) vt_local(s, n);
}

void sendstr(const char* s) { sendvt((const unsigned char*)s, (int)std::strlen(s)); }

// A mouse report of the host terminal for the far end, on the VT screen
// only, while no window or view of ours lies over it.
void mouse() {
    int b, col, row, up;
    keymouse(&b, &col, &row, &up);
    int cols, rows;
    vt_size(&cols, &rows);
    if (!e->mouse || hexview || plotview || w->visible || col > cols || row > rows) return;
    unsigned char s[16];
    int n = vt_mouseseq(b, col, row, up, e->mousecode, s);
    if (n > 0) sendvt(s, n);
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

int vt_keyseq(int c, int mods, int appcursor, unsigned char* s) {
    if (c == K_BACKTAB) return std::snprintf((char*)s, 16, "\x1b[Z");
    int m = 1 + (mods & (K_SHIFT | K_ALT | K_CTRL));
    for (const vtkey& k : vtkeys) {
        if (k.code != c) continue;
        if (k.n) return m > 1 ? std::snprintf((char*)s, 16, "\x1b[%d;%d~", k.n, m)
                              : std::snprintf((char*)s, 16, "\x1b[%d~", k.n);
        if (m > 1) return std::snprintf((char*)s, 16, "\x1b[1;%d%c", m, k.final);
        bool ss3 = k.ss3 == 1 || (k.ss3 == 2 && appcursor);
        return std::snprintf((char*)s, 16, "\x1b%c%c", ss3 ? 'O' : '[', k.final);
    }
    return 0;
}

int vt_mouseseq(int button, int col, int row, int up, int form, unsigned char* s) {
    if (form == 1006) return std::snprintf((char*)s, 16, "\x1b[<%d;%d;%d%c", button, col, row, up ? 'm' : 'M');
    // The other forms tell no button at a release.
    if (up) button = (button & ~3) | 3;
    if (form == 1015) return std::snprintf((char*)s, 16, "\x1b[%d;%d;%dM", 32 + button, col, row);
    // The old form ends at column 223; in UTF-8 each number past 95 takes
    // two bytes, up to 2015.
    int top = form == 1005 ? 2015 : 223;
    if (col > top || row > top) return 0;
    s[0] = 0x1b;
    s[1] = '[';
    s[2] = 'M';
    int n = 3;
    for (int v : {button, col, row}) {
        if (form == 1005) n += vt_utf8((uint32_t)(32 + v), s + n);
        else s[n++] = (unsigned char)(32 + v);
    }
    return n;
}

int vt_bytes(int c, unsigned char* s) {
    if (c == 8) {   // Backspace sends DEL, Ctrl-H sends BS
        s[0] = keyscan() == 14 ? 0x7F : 8;
        return 1;
    }
    if (c == K_NUL) {
        s[0] = 0;
        return 1;
    }
    if (e->appkeypad)
        for (const padkey& k : padkeys)
            if (k.scan == keyscan() && k.ch == c) return std::snprintf((char*)s, 16, "\x1bO%c", k.final);
    if (c > 0 && c < 128) {
        s[0] = (unsigned char)c;
        return 1;
    }
    if (c >= 128 && c < 256) return vt_utf8(cp437uni[c], s);
    if (c >= K_UNI && c < K_MOUSE) return vt_utf8((uint32_t)(c - K_UNI), s);
    return vt_keyseq(c, keymods(), e->appcursor, s);
}

int vt_key(int c) {
    int mods = keymods();
    if (int a = altchar(c)) {
        // The host's Alt with a prefix set, or an Alt key of no command:
        // ESC and the letter, a capital with Shift.
        if ((opts.prefix && !(mods & K_CMD)) || !iscommand(c)) {
            unsigned char s[2] = {0x1b, (unsigned char)(mods & K_SHIFT && a >= 'a' ? a - 'a' + 'A' : a)};
            sendvt(s, 2);
            return 1;
        }
        return 0;
    }
    // PgUp and PgDn are no commands here (the transfers are on Alt-S and Alt-R).
    if (iscommand(c)) return 0;
    if (c == K_MOUSE) {
        mouse();
        return 1;
    }
    if (c == K_PASTE || c == K_PASTED) {
        if (e->paste) sendstr(c == K_PASTE ? "\x1b[200~" : "\x1b[201~");
        return 1;
    }
    unsigned char s[16];
    int n = vt_bytes(c, s);
    if (n > 0) sendvt(s, n);
    if (autolf && n == 1 && (c == 13 || c == 10)) {
        s[0] = c == 13 ? 10 : 13;
        sendvt(s, 1);
    }
    return 1;
}

void vt_input() {
    static int paste = -1, mouse = -1, keypad = -1;
    int p = vtmode && e->paste, m = vtmode ? e->mouse : 0, k = vtmode && e->appkeypad;
    if (k != keypad) pc_hostkeypad(k);
    keypad = k;
    if (p == paste && m == mouse) return;
    paste = p;
    mouse = m;
    pc_hostinput(p, m);
}

const char* vt_hello() {
    static char line[70];
    if (!vtmode) return nullptr;
    if (opts.prefix)
        std::snprintf(line, sizeof line, "VT mode: Alt keys go to the far end; ^%c and a letter are commands",
                      opts.prefix + '@');
    else
        std::snprintf(line, sizeof line, "VT mode: Alt-letters are commands; --prefix KEY passes them on");
    return line;
}
