// keydec.cpp - host terminal input decoded into BIOS keystrokes; the CP437
// glyph table.
#include "keydec.h"

namespace rq5 {

namespace {

const unsigned kesc = 0x011B;

// PC scan codes of the extended keys.
enum {
    sf1 = 59, sf10 = 68, sf11 = 133, sf12 = 134, shome = 71, sup = 72, spgup = 73,
    sleft = 75, sright = 77, send = 79, sdown = 80, spgdn = 81, sins = 82, sdel = 83,
    sbacktab = 15, salt1 = 120,
    // The BIOS has no code for Shift with PgUp or PgDn: those of Ctrl with
    // them stand in (the scrollback's keys).
    sspgup = 132, sspgdn = 118,
};

// Scan codes of the letters a..z, for Alt with a letter.
const uint8_t letterscan[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,
};

// CSI n ~ : the key of each n.
struct tildekey {
    int n;
    int scan;
};
const tildekey tildekeys[] = {
    {1, shome},  {2, sins},   {3, sdel},   {4, send},   {5, spgup},  {6, spgdn},
    {7, shome},  {8, send},   {11, sf1},   {12, sf1 + 1}, {13, sf1 + 2}, {14, sf1 + 3},
    {15, sf1 + 4}, {17, sf1 + 5}, {18, sf1 + 6}, {19, sf1 + 7}, {20, sf1 + 8}, {21, sf10},
    {23, sf11},  {24, sf12},
};

inline unsigned ext(int scan) { return (unsigned)scan << 8; }

// Alt with a letter or digit, Shift with it for a capital; 0 for anything
// else.
unsigned alt(int c) {
    if (c >= 'A' && c <= 'Z') return ext(letterscan[c - 'A']) | pc_keyshift;
    if (c >= 'a' && c <= 'z') return ext(letterscan[c - 'a']);
    if (c >= '1' && c <= '9') return ext(salt1 + c - '1');
    if (c == '0') return ext(salt1 + 9);
    return 0;
}

// The final byte of a CSI or SS3 sequence that names a key by itself.
unsigned finalkey(int c) {
    switch (c) {
    case 'A': return ext(sup);
    case 'B': return ext(sdown);
    case 'C': return ext(sright);
    case 'D': return ext(sleft);
    case 'H': return ext(shome);
    case 'F': return ext(send);
    case 'P': return ext(sf1);
    case 'Q': return ext(sf1 + 1);
    case 'R': return ext(sf1 + 2);
    case 'S': return ext(sf1 + 3);
    case 'Z': return ext(sbacktab);
    default: return 0;
    }
}

// The modifier bits of xterm's parameter m (1 + Shift 1, Alt 2, Ctrl 4,
// Meta 8, which counts as Alt).
unsigned mods(int m) {
    if (m < 2 || m > 16) return 0;
    unsigned b = (unsigned)(m - 1);
    return ((b & 7) | (b & 8 ? 2 : 0)) << 16;
}

// SS3 finals: the keys above, and the keypad in application mode as the
// PC keypad's keys (its scan code and character; E0h for Enter, / and the
// keys it lacks).
unsigned ss3key(int c) {
    const char* pad = "pqrstuvwxynjmkMolX";
    const uint8_t scan[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73, 83, 55, 74, 78, 0xE0, 0xE0, 0xE0, 0xE0};
    const char ch[] = "0123456789.*-+\r/,=";
    for (int i = 0; pad[i]; i++)
        if (pad[i] == c) return ext(scan[i]) | (uint8_t)ch[i];
    if (c >= 'a' && c <= 'd') return finalkey(c - 'a' + 'A') | mods(5);   // rxvt: Ctrl with the cursor keys
    return finalkey(c);
}

// A mouse report as a keystroke; 0 for one out of reach.
unsigned mouse(int b, int col, int row, bool up) {
    if (b < 0 || b > 255 || col < 1 || col > 1023 || row < 1 || row > 511) return 0;
    return pc_keymouse | (up ? 1u << 27 : 0) | (unsigned)b << 19 | (unsigned)col << 9 | (unsigned)row;
}

// ESC [ < b ; col ; row M (press) or m (release), the SGR mouse report.
int sgrmouse(const uint8_t* p, int n, int pause, unsigned* key) {
    int v[3] = {0, 0, 0}, k = 0;
    for (int i = 3; i < n && i < keyseqmax; i++) {
        int c = p[i];
        if (c >= '0' && c <= '9') {
            if (v[k] < 10000) v[k] = v[k] * 10 + c - '0';
        } else if (c == ';' && k < 2) {
            k++;
        } else {
            if ((c == 'M' || c == 'm') && k == 2) *key = mouse(v[0], v[1], v[2], c == 'm');
            return c >= 0x40 && c <= 0x7E ? i + 1 : i;
        }
    }
    if (n >= keyseqmax) return keyseqmax;
    return pause ? n : 0;
}

// ESC [ ... : bytes used (0: more needed), the key in *key (0: none).
int csi(const uint8_t* p, int n, int pause, unsigned* key) {
    if (n < 3) {
        if (!pause) return 0;
        *key = kesc;   // ESC [ typed by hand: Esc, then the bracket
        return 1;
    }
    if (p[2] == '[') {   // Linux console F1-F5: ESC [ [ A..E
        if (n < 4) return pause ? 3 : 0;
        if (p[3] >= 'A' && p[3] <= 'E') {
            *key = ext(sf1 + p[3] - 'A');
            return 4;
        }
        return p[3] >= 0x40 && p[3] <= 0x7E ? 4 : 3;
    }
    if (p[2] == '<') return sgrmouse(p, n, pause, key);
    if (p[2] == 'M') {   // the X10 mouse report: three bytes from 32 on follow
        if (n < 6) return pause ? n : 0;
        *key = mouse(p[3] - 32, p[4] - 32, p[5] - 32, false);
        return 6;
    }
    int num = 0, mod = 0;   // the first parameter, and the modifier after it
    bool first = true, priv = false;
    int i = 2;
    for (; i < n && i < keyseqmax; i++) {
        int c = p[i];
        if (c >= '0' && c <= '9') {
            if (first && num < 1000) num = num * 10 + c - '0';
            else if (!first && mod < 1000) mod = mod * 10 + c - '0';
        } else if (c == ';' || c == ':') {
            if (!first) mod = 1000;   // a third parameter: no modifier of ours
            first = false;
        } else if (c >= 0x3C && c <= 0x3F) {
            priv = true;
        } else if (c >= 0x20 && c <= 0x2F && !(c == '$' && first && num)) {
            priv = true;   // intermediates: no key of ours
        } else if ((c >= 0x40 && c <= 0x7E) || c == '$') {
            if (priv) return i + 1;
            // rxvt: Shift, Ctrl and both as the final of CSI n ~ (n $, n ^,
            // n @), and Shift with the cursor keys as a to d
            if (first && num && (c == '$' || c == '^' || c == '@')) {
                mod = c == '$' ? 2 : c == '^' ? 5 : 6;
                c = '~';
            } else if (first && !num && c >= 'a' && c <= 'd') {
                mod = 2;
                c = c - 'a' + 'A';
            }
            if (c == '~' && mod == 2 && (num == 5 || num == 6)) {
                *key = ext(num == 5 ? sspgup : sspgdn);   // Shift-PgUp, Shift-PgDn
            } else if (c == '~' && (num == 200 || num == 201) && !mod) {
                *key = num == 200 ? pc_keypaste : pc_keypasted;
            } else if (c == '~') {
                for (const tildekey& t : tildekeys)
                    if (t.n == num) *key = ext(t.scan) | mods(mod);
            } else if ((*key = finalkey(c)) != 0 && c != 'Z') {
                *key |= mods(mod);
            }
            return i + 1;
        } else {
            return i;   // broken off: drop it, the byte starts anew
        }
    }
    if (i >= keyseqmax) return i;
    return pause ? n : 0;
}

// ESC O ... (SS3), also with modifier digits before the final.
int ss3(const uint8_t* p, int n, int pause, unsigned* key) {
    if (n < 3) {
        if (!pause) return 0;
        *key = alt('o');
        return 2;
    }
    int i = 2, mod = 0;   // the digits before the final: a modifier (older xterm)
    for (; i < n && i < keyseqmax && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';'); i++)
        mod = p[i] == ';' ? 0 : mod < 100 ? mod * 10 + p[i] - '0' : mod;
    if (i >= keyseqmax) return i;
    if (i == n) return pause ? n : 0;
    if (p[i] >= 0x40 && p[i] <= 0x7E) {
        *key = ss3key(p[i]);
        if (*key >> 8) *key |= mods(mod);
        return i + 1;
    }
    if (i > 2) return i;
    *key = alt('o');
    return 2;
}

int escape(const uint8_t* p, int n, int pause, unsigned* key) {
    if (n < 2) {
        if (!pause) return 0;
        *key = kesc;
        return 1;
    }
    if (p[1] == '[') return csi(p, n, pause, key);
    if (p[1] == 'O') return ss3(p, n, pause, key);
    if (p[1] == 0x1B) {   // rxvt: Alt as an ESC before a key's sequence
        if (n == 2) {
            if (!pause) return 0;
            *key = kesc;
            return 1;
        }
        unsigned k = 0;
        int m = p[2] == '[' || p[2] == 'O' ? escape(p + 1, n - 1, pause, &k) : 1;
        if (m == 0) return 0;
        if (m >= 3 && (k >> 8 & 0xFF) && !(k & pc_keymouse)) {   // a whole sequence of a key
            *key = k | mods(3);
            return m + 1;
        }
        *key = kesc;
        return 1;
    }
    if ((*key = alt(p[1])) != 0) return 2;
    *key = kesc;
    return 1;
}

// A byte with the high bit set: UTF-8, or a key with the meta bit when it
// is no valid start of UTF-8.
int high(const uint8_t* p, int n, int pause, unsigned* key) {
    int b = p[0];
    int len = 0;
    uint32_t u = 0;
    if (b >= 0xC2 && b <= 0xDF) len = 2, u = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, u = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, u = b & 0x07;
    bool meta = len == 0;
    for (int i = 1; !meta && i < len; i++) {
        if (i >= n) {
            if (!pause) return 0;
            meta = true;
        } else if ((p[i] & 0xC0) != 0x80) {
            meta = true;
        } else {
            u = u << 6 | (p[i] & 0x3F);
        }
    }
    if (meta) {
        *key = alt(b & 0x7F);
        return 1;
    }
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < least[len] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return len;
    int c = unicp437(u);
    *key = c >= 0 ? (unsigned)c : pc_keyuni + u;
    return len;
}

// One key from p[0..n): bytes used (0: more needed), the key in *key.
int one(const uint8_t* p, int n, int pause, unsigned* key) {
    int b = p[0];
    if (b == 0x1B) return escape(p, n, pause, key);
    if (b >= 0x80) return high(p, n, pause, key);
    if (b == 0x7F) *key = 0x0E08;         // the Backspace key
    else if (b == 8) *key = 0x2308;       // Ctrl-H
    else if (b == 0) *key = 0x0300;
    else *key = (unsigned)b;
    return 1;
}

}  // namespace

int keydec(const uint8_t* p, int n, int pause, unsigned* keys, int* nkeys) {
    int used = 0, k = 0;
    while (used < n) {
        unsigned key = 0;
        // A lone ESC that ends a write is Esc: the host's Alt and its keys'
        // sequences come in one write.
        int last = pause == keywrite && p[used] == 0x1B &&
                   (used == n - 1 || (used == n - 2 && p[used + 1] == 0x1B));
        int m = one(p + used, n - used, last ? 1 : pause == 1, &key);
        if (m == 0) break;
        used += m;
        if (key) keys[k++] = key;
    }
    *nkeys = k;
    return used;
}

int keyprefix(unsigned* keys, int n, int prefix, int* held) {
    int k = 0;
    for (int i = 0; i < n; i++) {
        unsigned key = keys[i];
        int c = (int)(key & 0xFF);
        if (!*held) {
            if (prefix && c == prefix) *held = 1;
            else keys[k++] = key;
            continue;
        }
        *held = 0;
        unsigned a = key >> 8 ? 0 : alt(c) & ~pc_keyshift;
        if (c == prefix) keys[k++] = key;   // twice: the key itself
        else if (a) keys[k++] = a | pc_keycmd;   // a letter or digit: Alt with it
        else if (key != kesc) keys[k++] = key;   // Esc takes the prefix back
    }
    return k;
}

const uint16_t cp437uni[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// Every glyph of the upper half is below U+2700: a table from the code
// point back to the code, made once (VT mode asks for every cell it keeps).
struct cp437back {
    uint8_t code[0x2700] = {};
    cp437back() {
        for (int c = 0xFF; c >= 0x80; c--) code[cp437uni[c]] = (uint8_t)c;
    }
};

int unicp437(uint32_t u) {
    static const cp437back back;
    if (u < 0x80 || u >= sizeof back.code || !back.code[u]) return -1;
    return back.code[u];
}

}  // namespace rq5
