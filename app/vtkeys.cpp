// vtkeys.cpp - the keys in VT mode: what each typed key sends to the far
// end.
#include "vt.h"

using namespace vt;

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
