// stamps.cpp - time stamps at the start of received lines, on the screen
// and in the usage log.
//
// A line start is due after a CR or LF; the stamp is written before the
// next character that shows, so a CR LF pair gets one stamp, and a line
// that comes in pieces gets one, with the time its first character came.
// An escape sequence is never cut: a stamp goes before it or after it. One
// that moves the cursor means the remote end draws a screen by position;
// stamps then stay away until the screen scrolls with a line feed again,
// or is cleared with a form feed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "seq.h"

namespace {

int due = 1;        // the next character on the screen starts a line
int addressed;      // the remote end places the cursor itself
int logdue = 1;     // the same for the usage log
stampclock screenclock, logclock;

const char* const formats[] = {"time", "iso", "delta"};

}  // namespace

int stampsetting(const char* v, int* fmt) {
    for (int i = 0; i < (int)(sizeof formats / sizeof formats[0]); i++)
        if (!std::strcmp(v, formats[i])) {
            *fmt = i;
            return 0;
        }
    return -1;
}

namespace {

// v in n decimal digits, zeros in front: a stamp for every line of a flood
// costs no formatted print.
char* digits(char* s, int v, int n) {
    for (int i = n - 1; i >= 0; i--, v /= 10) s[i] = (char)('0' + v % 10);
    return s + n;
}

// hh:mm:ss.mmm at s, then the terminating NUL: the end.
char* clocktext(char* s, const pc_time& t) {
    s = digits(s, t.hour, 2);
    *s++ = ':';
    s = digits(s, t.min, 2);
    *s++ = ':';
    s = digits(s, t.sec, 2);
    *s++ = '.';
    s = digits(s, t.ms, 3);
    *s = 0;
    return s;
}

}  // namespace

int stamptext(char* s, int fmt, stampclock* k) {
    pc_time t;
    pc_localtime(&t);
    if (fmt == 1) {
        char* p = digits(s, t.year, 4);
        *p++ = '-';
        p = digits(p, t.mon, 2);
        *p++ = '-';
        p = digits(p, t.day, 2);
        *p++ = 'T';
        return (int)(clocktext(p, t) - s);
    }
    if (fmt == 2) {
        uint64_t now = pc_msecs(), d = k->any ? now - k->last : 0;
        k->last = now;
        k->any = true;
        if (d > 9999999) d = 9999999;
        return std::snprintf(s, 32, "+%4u.%03u", (unsigned)(d / 1000), (unsigned)(d % 1000));
    }
    return (int)(clocktext(s, t) - s);
}

void stampsw() {
    stamps = 1 - stamps;
    due = x == 0;   // switched on in the middle of a line: from the next one
    addressed = 0;
    viewset();
}

void stampedc(int* c) {
    int b = *c & 0xFF;
    if (b == 27 || ansirx.st != sq_ground) {   // a sequence that moves the cursor addresses the screen
        int ox = x, oy = y;
        recvc(c);
        if (x != ox || y != oy) {
            addressed = 1;
            due = 0;
        }
        return;
    }
    if (b == 10 || b == 13 || b == 12) {
        if (b == 12) addressed = 0;
        if (b == 10 && y == 23) addressed = 0;   // the screen scrolls: lines again
        if (!addressed) due = 1;
        recvc(c);
        return;
    }
    if (due && b != 0 && b != 7 && b != 8) {
        due = 0;
        char s[32];
        stamptext(s, stampfmt, &screenclock);
        for (char* p = s; *p; p++) {
            int k = (unsigned char)*p;
            writec(&k, cstat);
        }
        int sp = ' ';
        writec(&sp, crecv);
    }
    recvc(c);
}

namespace {

// The log's bytes of a run, written at its end: one call, not one a byte.
unsigned char logbuf[4096];
int loglen;

}  // namespace

void logflush() {
    int n = loglen;
    loglen = 0;
    // A failure the user chose to ignore leaves the log on.
    if (n && dsave && pc_fwrite(logbuf, 1, n, savfp) != (size_t)n && !pc_ignored()) logfailed(errno);
}

void logrecv(int c) {
    if (dsave) {
        if (loglen > (int)sizeof logbuf - 40) logflush();
        if (logstamps && logdue && c != 10 && c != 13) {
            loglen += stamptext((char*)logbuf + loglen, stampfmt, &logclock);
            logbuf[loglen++] = ' ';
            logdue = 0;
        }
        if (c == 10 || c == 13) logdue = 1;
        logbuf[loglen++] = (unsigned char)c;
    } else {
        logdue = 1;   // a log opened later starts with a stamp
    }
    if (hardcpy) printc(c);
}
