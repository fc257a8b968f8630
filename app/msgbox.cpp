// msgbox.cpp - error box, file-name prompt, names between the screen
// (CP437) and the file system (UTF-8), name shortening and the
// critical-error handler.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

const char* const errtxt[] = {
    "Existing connection must be aborted first",
    "COMMAND.COM not found",
    "Printer not ready",
    "Subdirectory not exist",
    "File not found",
};

// Indexed by the critical-error code.
const char* const criterr_txt[] = {
    "Disk write protected", "Unknown unit",     "Disk drive not ready", "Unknown command",
    "Data error",           "Stack error",      "Position error",       "Unknown mediumtyp",
    "Sector not found",     "Paper end on printer", "Write error",      "Read error",
    "Common error",
};
const char criterr_other[] = "Device error";

const int nerr = sizeof errtxt / sizeof errtxt[0];
const int ncriterr = sizeof criterr_txt / sizeof criterr_txt[0];

// Set while choice 3 shuts the program down: a device error of the
// shutdown itself (closing the usage log on the failing disk) is given back
// to it instead of asking again.
bool breakingoff;

}  // namespace

void errmsg(int n) {
    if (n >= 1 && n <= nerr) errbox(errtxt[n - 1]);
}

void errbox(const char* t) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    int len = (int)std::strlen(t);
    if (len > 72) len = 72;
    int b = len + 8 < 17 ? 17 : len + 8;
    makewnd(w, (80 - b) / 2, 10, 7, b, " ERROR ", eframe, etext);
    char row[73];
    std::snprintf(row, sizeof row, "%.*s", len, t);
    scrstr(w->ulc + 1 + (b - 1 - len) / 2, w->ulr + 2, row);
    scrstra(w->ulc + 1 + (b - 15) / 2, w->ulr + 4, etext + 0x80, "[Esc]!");
    // Only Esc closes the box; a stop signal ends the program through the
    // main loop instead of leaving it here with no one to answer.
    for (;;) {
        int k = getkey();
        if (k == K_ESC || pc_stopped()) break;
        if (k == 0) {
            showtime();
            idle(18);
        }
    }
    delwnd(w);
    cursor(cx, cy);
}

// Names are read as typed: on Linux the case of a path matters.
int getfname(const char* msg, char* fname) {
    int cx, cy;
    wherexy(&cx, &cy);
    makewnd(w, 5, 5, 7, 70, "", wframe, wtext);
    scrstr(w->ulc + 5, w->ulr + 2, msg);
    fieldattr(w->ulc + 5, w->ulr + 4, 60, whi);
    cursor(w->ulc + 5, w->ulr + 4);
    char typed[61];
    int n = getline(typed, 60, 0);
    nameutf8(typed, fname, fnamemax);
    delwnd(w);
    cursor(cx, cy);
    return n;
}

void nameutf8(const char* cp, char* out, int size) {
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)cp; *p; p++) {
        uint32_t u = *p < 0x80 ? *p : cp437uni[*p];
        unsigned char b[4];
        int k = 0;
        if (u < 0x80) {
            b[k++] = (unsigned char)u;
        } else if (u < 0x800) {
            b[k++] = (unsigned char)(0xC0 | u >> 6);
            b[k++] = (unsigned char)(0x80 | (u & 0x3F));
        } else {
            b[k++] = (unsigned char)(0xE0 | u >> 12);
            b[k++] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
            b[k++] = (unsigned char)(0x80 | (u & 0x3F));
        }
        if (n + k >= size) break;
        for (int i = 0; i < k; i++) out[n++] = (char)b[i];
    }
    out[n] = 0;
}

namespace {

// Look-alikes of the Latin letters that CP437 lacks: U+00C0..U+00FF and
// U+0100..U+017F without their marks.
const char latin1[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";
const char latina[] = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRr"
                      "SsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// The code point of a UTF-8 sequence at p, its length in *len; -1 when
// the bytes are none (a name in another encoding).
long utf8at(const unsigned char* p, int* len) {
    int k = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
    if (k == 0) return -1;
    long u = p[0] & (0x3F >> (k - 1));
    for (int i = 1; i < k; i++) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        u = u << 6 | (p[i] & 0x3F);
    }
    if ((k == 3 && u < 0x800) || (k == 4 && (u < 0x10000 || u > 0x10FFFF))) return -1;
    *len = k;
    return u;
}

}  // namespace

void namecp437(const char* name, char* out, int size) {
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p && n < size - 1;) {
        int len = 1;
        long u = *p < 0x80 ? *p : utf8at(p, &len);
        int c;
        if (u < 0) c = *p;   // not UTF-8: the byte as it is
        else if (u < 0x80) c = (int)u;
        else if ((c = unicp437((uint32_t)u)) >= 0) {
        } else if (u >= 0xC0 && u < 0x100) c = latin1[u - 0xC0];
        else if (u >= 0x100 && u < 0x180) c = latina[u - 0x100];
        else c = '?';
        out[n++] = (char)c;
        p += len;
    }
    out[n] = 0;
}

void trims(char* s, int len) {
    int l = (int)std::strlen(s);
    if (l <= len || len < 3) return;
    std::memmove(s + 3, s + l - len + 3, len - 3 + 1);
    std::memcpy(s, "...", 3);
}

int criterr_isr(int code) {
    if (breakingoff) return 0;
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    const char* t = code >= 0 && code < ncriterr ? criterr_txt[code] : criterr_other;
    int len = (int)std::strlen(t);
    int b = len + 8 < 36 ? 36 : len + 8;
    // A record of its own: the handler can come while a dialog's window is
    // open in *w.
    window cw{};
    makewnd(&cw, (80 - b) / 2, 10, 9, b, " HARDWARE ERROR ", eframe, etext);
    scrstr(cw.ulc + 1 + (b - 1 - len) / 2, cw.ulr + 2, t);
    scrstr(cw.ulc + 5, cw.ulr + 4, "1  -  Ignore error");
    scrstr(cw.ulc + 5, cw.ulr + 5, "2  -  Repeat operation");
    scrstr(cw.ulc + 5, cw.ulr + 6, "3  -  break off RQ5TERM");
    int k;
    for (;;) {
        if (pc_stopped()) {
            k = '3';
            break;
        }
        k = getkey();
        if (k >= '1' && k <= '3') break;
        if (k == 0) idle(18);
    }
    delwnd(&cw);
    cursor(cx, cy);
    if (k == '3') {
        breakingoff = true;
        finish();
        breakingoff = false;
    }
    return k - '1';
}
