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

int stamps, logstamps, stampfmt;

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

int stamptext(char* s, int fmt, stampclock* k) {
    pc_time t;
    pc_localtime(&t);
    if (fmt == 1)
        return std::snprintf(s, 32, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.mon, t.day, t.hour,
                             t.min, t.sec, t.ms);
    if (fmt == 2) {
        uint64_t now = pc_msecs(), d = k->any ? now - k->last : 0;
        k->last = now;
        k->any = true;
        if (d > 9999999) d = 9999999;
        return std::snprintf(s, 32, "+%4u.%03u", (unsigned)(d / 1000), (unsigned)(d % 1000));
    }
    return std::snprintf(s, 32, "%02d:%02d:%02d.%03d", t.hour, t.min, t.sec, t.ms);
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

void logrecv(int c) {
    if (dsave) {
        char s[40];
        int n = 0;
        if (logstamps && logdue && c != 10 && c != 13) {
            n = stamptext(s, stampfmt, &logclock);
            s[n++] = ' ';
            logdue = 0;
        }
        if (c == 10 || c == 13) logdue = 1;
        s[n++] = (char)c;
        // A failure the user chose to ignore leaves the log on.
        if (pc_fwrite(s, 1, n, savfp) != (size_t)n && !pc_ignored()) logfailed(errno);
    } else {
        logdue = 1;   // a log opened later starts with a stamp
    }
    if (hardcpy) printc(c);
}
