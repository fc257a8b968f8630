// editor.cpp - the line editors: append, Backspace, Enter, Esc; the one
// of Unicode characters moves and deletes by character too.
#include "rq5lib.h"

namespace rq5 {

int getline(char* buf, int len, int upper) {
    int x, y;
    // x stays at the starting column plus n, so the screen and buf agree and Backspace stops at
    // the start.
    wherexy(&x, &y);
    int n = 0;
    for (;;) {
        int c = dosgetc();
        // Folded before the echo, so screen and buf get the same letter: 97 becomes 65.
        if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        switch (c) {
        case 8:
            if (n > 0) {
                cursor(--x, y);
                scrchar(x, y, ' ');
                n--;
            }
            break;
        case 13:
            buf[n] = 0;
            return n;
        case 27:
            buf[0] = 0;
            return -1;
        default:
            // With len 3 a fourth character only beeps; buf[3] is left for the closing 0.
            if (n < len) {
                scrchar(x, y, c);
                buf[n++] = (char)c;
                cursor(++x, y);
            } else {
                pc_bell();
            }
        }
    }
}

namespace {

// The cells a character takes in the field; 0 for one that is no glyph of
// its own (a control character or a combining mark).
int cells(uint32_t u) {
    if (u < 0x20 || u == 0x7F) return 0;
    if (u < 0x80 || unicp437(u) >= 0) return 1;
    return pc_wcwidth(u) > 0 ? pc_wcwidth(u) : 0;
}

}  // namespace

int getuline(uint32_t* buf, int len, int cols, int upper) {
    int x0, y;
    wherexy(&x0, &y);
    int n = 0, at = 0, shown = 0;   // characters, the cursor's index, cells drawn
    auto drop = [&](int i) {
        for (; i < n - 1; i++) buf[i] = buf[i + 1];
        n--;
    };
    for (;;) {
        int x = x0, cx = x0;
        for (int i = 0; i < n; i++) {
            if (i == at) cx = x;
            x += scruni(x, y, buf[i], 0);
        }
        if (at == n) cx = x;
        for (int c = x; c < x0 + shown; c++) scrchar(c, y, ' ');
        shown = x - x0;
        cursor(cx, y);
        int c = dosgetu();
        if (c == 0) {
            switch (dosgetu()) {
            case 75: at -= at > 0; break;   // Left
            case 77: at += at < n; break;   // Right
            case 71: at = 0; break;         // Home
            case 79: at = n; break;         // End
            case 83:                        // Del
                if (at < n) drop(at);
                break;
            }
            continue;
        }
        if (c == 8) {
            if (at > 0) drop(--at);
            continue;
        }
        if (c == 13 || c == 27) {
            if (c == 27) n = 0;
            buf[n] = 0;
            return c == 13 ? n : -1;
        }
        if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        uint32_t u = c >= K_UNI ? (uint32_t)(c - K_UNI) : c >= 0x80 ? cp437uni[c] : (uint32_t)c;
        int w = cells(u);
        if (w == 0) continue;
        if (n >= len || shown + w > cols) {
            pc_bell();
            continue;
        }
        for (int i = n; i > at; i--) buf[i] = buf[i - 1];
        buf[at++] = u;
        n++;
    }
}

}  // namespace rq5
