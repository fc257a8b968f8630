// maps.cpp - character maps on what is received and what is sent, and the
// path a byte takes while a map, a view or time stamps are on.
//
// The maps are those of other serial terminals (crlf, igncr ...), named as
// they name them. A received byte is mapped before the screen, the usage
// log and the printer see it; the hex view shows it as it came. A typed key
// is mapped before it goes to the line, and the echo shows what went.
#include <cstring>

#include "kolvant.h"

namespace {

// A byte and what it becomes; where two maps change the same byte, the one
// first in the table counts.
struct charmap {
    const char* name;
    int from;
    int n;             // bytes it becomes: 0, 1 or 2
    unsigned char to[2];
};
const charmap charmaps[] = {
    {"crlf", 13, 1, {10}},       {"crcrlf", 13, 2, {13, 10}}, {"igncr", 13, 0, {}},
    {"lfcr", 10, 1, {13}},       {"lfcrlf", 10, 2, {13, 10}}, {"ignlf", 10, 0, {}},
    {"bsdel", 8, 1, {127}},      {"delbs", 127, 1, {8}},
};
const int nmaps = sizeof charmaps / sizeof charmaps[0];

// A received byte, mapped, to the screen (time stamps at line starts in
// ANSI mode), the usage log and the printer.
void textrecv(int b) {
    unsigned char m[2];
    int n = imap ? mapbyte(imap, b, m) : (m[0] = (unsigned char)b, 1);
    if (vtmode) {   // no stamps there: the VT terminal's screens are drawn by position
        vt_feed(m, n);
        for (int i = 0; i < n; i++) logrecv(m[i]);
        return;
    }
    for (int i = 0; i < n; i++) {
        int c = m[i];
        if (stamps) stampedc(&c);
        else recvc(&c);
        if (c) logrecv(c);
    }
}

}  // namespace

int mapsetting(int* map, const char* v) {
    int m = 0;
    while (*v) {
        const char* end = std::strchr(v, ',');
        size_t len = end ? (size_t)(end - v) : std::strlen(v);
        int i = 0;
        while (i < nmaps && (std::strlen(charmaps[i].name) != len || std::strncmp(charmaps[i].name, v, len)))
            i++;
        if (i == nmaps) return -1;
        m |= 1 << i;
        v += len;
        if (*v && !*++v) return -1;   // a comma at the end
    }
    *map = m;
    return 0;
}

int mapbyte(int map, int c, unsigned char* out) {
    for (int i = 0; i < nmaps; i++)
        if ((map >> i & 1) && charmaps[i].from == c) {
            std::memcpy(out, charmaps[i].to, 2);
            return charmaps[i].n;
        }
    out[0] = (unsigned char)c;
    return 1;
}

void viewset() { lineview = hexview || plotview || stamps || logstamps || imap || omap; }

// The bytes of a run came together: one clock read for the hex view's gap.
void viewrecv(const unsigned char* p, int n) {
    uint64_t now = hexview && !plotview ? pc_msecs() : 0;
    for (int i = 0; i < n; i++) {
        int b = p[i];
        if (plotview) {
            plotrecv(b);
        } else if (hexview) {
            hexbyte(b, 0, now);
            unsigned char m[2];
            int k = imap ? mapbyte(imap, b, m) : (m[0] = (unsigned char)b, 1);
            for (int j = 0; j < k; j++)
                if (hexlogged(m[j])) logrecv(m[j]);
        } else {
            textrecv(b);
        }
    }
    logflush();
}

void viewsend(int c) {
    unsigned char m[2];
    int n = omap ? mapbyte(omap, c & 0xFF, m) : (m[0] = (unsigned char)c, 1);
    for (int i = 0; i < n; i++) {
        v24putc(port, m[i]);
        int e = m[i];
        if (hexview) hexbyte(e, 1, pc_msecs());
        else if (echo && !plotview) writec(&e, csend);   // the plot's screen shows no keys
    }
}
