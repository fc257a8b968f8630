// batchrun.cpp - batch mode for test rigs: no full screen; what the line
// receives goes to standard output as it comes, the messages to standard
// error. A script drives the line and gives the exit status; without one,
// standard input goes to the line until it ends.
#include <algorithm>
#include <cstdio>

#include "kolvant.h"

namespace {

const int quietticks = 18;   // after the end of input: a line this quiet has said all

bool linestart = true;       // the next byte begins a line (time stamps)
stampclock outclock;

// Received bytes to standard output, through the maps and with time stamps
// at line starts when they are on.
void out(const unsigned char* p, int n) {
    if (!imap && !stamps && !dsave) return pc_stdout(p, n);
    unsigned char buf[4096 * 2 + 64];
    int k = 0;
    for (int i = 0; i < n; i++) {
        unsigned char m[2];
        int c = imap ? mapbyte(imap, p[i], m) : (m[0] = p[i], 1);
        for (int j = 0; j < c; j++) {
            if (stamps && linestart && m[j] != '\n' && m[j] != '\r') {
                char s[32];
                int len = stamptext(s, stampfmt, &outclock);
                for (int q = 0; q < len; q++) buf[k++] = (unsigned char)s[q];
                buf[k++] = ' ';
            }
            if (dsave) logrecv(m[j]);
            if (m[j] == '\n') linestart = true;
            else if (m[j] != '\r') linestart = false;
            buf[k++] = m[j];
        }
        if (k > (int)sizeof buf - 64) {
            pc_stdout(buf, k);
            k = 0;
        }
    }
    logflush();
    pc_stdout(buf, k);
}

// Standard input to the line, through the map on sent bytes.
void in(const unsigned char* p, int n) {
    if (!omap) return v24sendarray(port, p, n);
    for (int i = 0; i < n; i++) {
        unsigned char m[2];
        int c = mapbyte(omap, p[i], m);
        if (c) v24sendarray(port, m, c);
    }
}

}  // namespace

int batchmain() {
    batchmode = 1;
    pc_initbatch();
    if (opts.socket && share_start(opts.socket) != 0) {
        pc_exit();
        return 1;
    }
    init(opts.lcd);
    v24setintr(port);
    int code = 0;
    bool script = scriptfile != nullptr;
    if (script) script_start(scriptfile);
    uint64_t end = opts.timeout ? pc_msecs() + (uint64_t)opts.timeout * 1000 : 0;
    bool inend = script;   // a script's run reads no input
    tim_ quiet;
    timer(1, &quiet);
    for (;;) {
        if (pc_stopped()) break;
        if (end && pc_msecs() >= end) {
            telltext("timed out", "");
            code = 124;
            break;
        }
        unsigned char buf[4096];
        int n = v24peek(port, 0, buf, sizeof buf);
        if (n > 0) {
            v24skip(port, n);   // the script and the clients see them as they go
            out(buf, n);
            timer(1, &quiet);
        }
        script_poll();
        if (script && !script_running()) {
            code = script_exitcode();
            break;
        }
        share_poll();
        tellport();
        int got = 0;
        if (!inend) {
            got = pc_stdin(buf, sizeof buf);
            if (got > 0) in(buf, got);
            if (got < 0) {
                inend = true;
                timer(1, &quiet);
            }
        }
        if (n > 0 || got != 0) continue;
        if (!script && inend && timer(0, &quiet) >= 0 && quiet.tics >= quietticks) break;
        share_idle();
        long t = std::min(script_ticks(), share_ticks());
        if (end) {
            uint64_t now = pc_msecs();
            t = std::min<long>(t, end > now ? (long)(((end - now) * 182 + 9999) / 10000) : 0);
        }
        if (!script && inend) t = std::min<long>(t, quietticks - quiet.tics);
        idle(t);
    }
    pc_idle();   // what waits to be sent goes
    finish();
    pc_exit();
    return pc_exitcode(code);
}
