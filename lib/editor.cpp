// editor.cpp - the line editor: append, Backspace, Enter, Esc.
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

}  // namespace rq5
