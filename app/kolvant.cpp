// kolvant.cpp - start-up, the main loop, shutdown and the plain terminal
// writer.
#include "seq.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---- settings and terminal state ----

linesettings lineset;
switchset switches;
termstate term;
colourset palette;
modset mods;

int& port = lineset.port;
long& speed = lineset.speed;
int &dbits = lineset.dbits, &parity = lineset.parity, &stopbits = lineset.stopbits;
int& flow = lineset.flow;
long& savspeed = lineset.savspeed;
int &savdbits = lineset.savdbits, &savparity = lineset.savparity, &savstopbits = lineset.savstopbits;
int &echo = switches.echo, &autolf = switches.autolf, &dsave = switches.dsave, &hardcpy = switches.hardcpy,
    &dialmode = switches.dialmode;
FILE*& savfp = switches.savfp;
int& online = term.online;
int& statflag = term.statflag;
int& done = term.done;
tim_& con_t = term.con_t;
int &x = term.x, &y = term.y;
int& color = palette.color;
int &cnormal = palette.cnormal, &crecv = palette.crecv, &csend = palette.csend, &cstat = palette.cstat,
    &wframe = palette.wframe, &wtext = palette.wtext, &whi = palette.whi, &eframe = palette.eframe,
    &etext = palette.etext;
window w0;
window* w;
pbentry pb[20];
int nc;
pc_harderr sav24;
startopts opts;

int &imap = mods.imap, &omap = mods.omap, &lineview = mods.lineview;
int& hexview = mods.hexview;
long& hexgap = mods.hexgap;
int &stamps = mods.stamps, &logstamps = mods.logstamps, &stampfmt = mods.stampfmt;
int &plotview = mods.plotview, &plotpaused = mods.plotpaused;
long& sblimit = mods.sblimit;
int& sbback = mods.sbback;
int &zmodemauto = mods.zmodemauto, &zmodemoverwrite = mods.zmodemoverwrite;
const char*& scriptfile = mods.scriptfile;
int &scriptrun = mods.scriptrun, &batchmode = mods.batchmode;

namespace {

struct colourtable {
    int cnormal, csend, cstat, wframe, wtext, whi, eframe, etext;
};
const colourtable mono = {0x07, 0x0F, 0x70, 0x70, 0x70, 0x07, 0x70, 0x70};
const colourtable colour = {0x07, 0x0F, 0x30, 0x3F, 0x30, 0x70, 0x4F, 0x4E};
const colourtable lcdset = {0x07, 0x08, 0x18, 0x10, 0x10, 0x01, 0x10, 0x10};

// Cursor keys: what goes to the line.
struct cursorkey {
    int code;
    const char* seq;
};
const cursorkey cursorkeys[] = {
    {K_HOME, "\x1b[H"}, {K_UP, "\x1b[A"},  {K_LEFT, "\x1b[D"},
    {K_RIGHT, "\x1b[C"}, {K_END, "\x1b[K"}, {K_DOWN, "\x1b[B"},
};

void setcolours(const colourtable& s) {
    cnormal = s.cnormal;
    crecv = s.cnormal;
    csend = s.csend;
    cstat = s.cstat;
    wframe = s.wframe;
    wtext = s.wtext;
    whi = s.whi;
    eframe = s.eframe;
    etext = s.etext;
}

// The local side of a cursor key when echo is on.
void cursorecho(int code) {
    switch (code) {
    case K_HOME: x = 0, y = 0; break;
    case K_UP: if (y > 0) y--; break;
    case K_LEFT: if (x > 0) x--; break;
    case K_RIGHT: if (x < 79) x++; break;
    case K_DOWN: if (y < 23) y++; break;
    case K_END:
        for (int i = x; i < 80; i++) scrca(i, y, csend, ' ');
        return;
    }
    cursor(x, y);
}

bool cursorkeyhit(int c) {
    for (const cursorkey& k : cursorkeys)
        if (k.code == c) {
            v24sends(port, k.seq);
            if (hexview) hexsends(k.seq);
            else if (echo && !plotview) cursorecho(c);
            return true;
        }
    return false;
}

// A typed key for the line, with its echo.
void sendkey(int* c) {
    if (*c == K_NUL) *c = 0;   // Ctrl-@ and Ctrl-Space send 00h
    if (lineview) return viewsend(*c);
    v24putc(port, (unsigned char)*c);
    if (echo) writec(c, csend);
}

// The ticks until a cut-off sequence is dropped, 18 at most.
long seqticks() {
    long d = ansi_due();
    return d < 0 || d > 18 ? 18 : d;
}

// What the main loop serves beside the keys and the line: every pass runs
// poll; a pass with nothing to do runs idle and then sleeps no longer than
// the least of the ticks (0 to 18) of all. A new source is a row here; it
// may also give the platform's wait a device to watch (pc_watch).
struct loopsource {
    void (*poll)();   // poll and idle may be null
    void (*idle)();
    long (*ticks)();
};
void recvtext(const unsigned char* p, int n);
int recvlines(const unsigned char* p, int n);

const loopsource sources[] = {
    {ansi_expire, nullptr, seqticks},          // a sequence cut off for 180 ticks
    {script_poll, script_idle, script_ticks},  // a script's wait ends
    {share_poll, share_idle, share_ticks},     // the shared line's clients
};

}  // namespace

// Each pass takes one key, if one waits, and then what the line brought.
// The program sleeps only when no key waits and the line has brought
// nothing new: then until a key, a byte, a line event, the clock's next
// second or the deadline of one of the sources above.
void mainloop() {
    while (!done) {
        int c = getevent();
        int key = c != 0;
        if (sbback && c) c = sbkey(c);
        if (pc_stopped()) {   // from now on the keyboard gives Esc, for the dialogs: none is sent
            done = 1;
            c = 0;
        }
        if (c == K_ESC && script_running()) {   // Esc stops a running script, else it goes to the line
            script_stop("Esc");
            c = 0;
        }
        if (c == 0) {
            // no key: the common pass while bytes flood in
        } else if (plotkey(c)) {
            c = 0;
        } else if (vtmode ? vt_key(c) : c >= K_UNI) {   // ANSI mode drops what CP437 lacks
            c = 0;
        } else if (c == K_ALTH) {
            menu();
            c = 0;
        } else if (cursorkeyhit(c)) {
            c = 0;
        } else {
            proccmd(&c);
            if (c) {
                sendkey(&c);
                if (autolf && (c == 13 || c == 10)) {
                    c = c == 13 ? 10 : 13;
                    sendkey(&c);
                }
            }
        }
        for (const loopsource& o : sources)
            if (o.poll) o.poll();
        if (!v24qempty(port)) {
            showrecv();
        } else if (c == 0) {
            tellport();
            if (statflag) showmdmstat();
            if (!online && carrier()) {
                online = 1;
                statflag = 1;
                timer(1, &con_t);
            } else if (online && !carrier()) {
                online = 0;
                statflag = 1;
                crecv = cnormal;
            }
            showtime();
            if (dsave && pc_fflush(savfp) != 0 && !pc_ignored()) logfailed(errno);
            long ticks = 18;
            for (const loopsource& o : sources) {
                if (o.idle) o.idle();
                ticks = std::min(ticks, o.ticks());
            }
            if (!statflag && !done && !key && !pc_keyready()) idle(ticks);
        }
    }
}

// The bytes waiting on the line, a run at a time, to the screen, the usage
// log and the printer. They leave the queue before they are shown: a
// dialog that opens meanwhile finds the queue as the line left it.
void showrecv() {
    if (zmstart()) return;
    if (vtmode && !lineview) {
        vt_recv();
        return;
    }
    unsigned char buf[2048];
    int n = v24skip(port, zmclear(buf, v24peek(port, 0, buf, sizeof buf)));
    if (lineview) {
        viewrecv(buf, n);
        return;
    }
    unsigned char logged[sizeof buf];   // what the log gets of the run, written at its end
    int k = 0;
    for (int i = 0; i < n;) {
        // Characters outside a sequence, the bulk of a flood, a row at a time
        // (with the printer on, byte by byte: it may stop and ask).
        int j = i;
        if (!hardcpy && ansirx.st == sq_ground && x >= 0 && x < 80 && y >= 0 && y < 24) {
            if (int m = recvlines(buf + i, n - i)) {
                if (dsave) std::memcpy(logged + k, buf + i, m), k += m;
                i += m;
                continue;
            }
            while (j < n && buf[j] >= 32) j++;
        }
        if (j == i) {
            int c = buf[i++];
            recvc(&c);
            if (dsave && c) logged[k++] = (unsigned char)c;
            if (hardcpy && c) printc(c);
            continue;
        }
        recvtext(buf + i, j - i);
        if (dsave) std::memcpy(logged + k, buf + i, j - i), k += j - i;
        i = j;
    }
    // A failure the user chose to ignore leaves the log on.
    if (k && dsave && pc_fwrite(logged, 1, k, savfp) != (size_t)k && !pc_ignored()) logfailed(errno);
}

// What the program takes from the selected port's ring, for the script
// and the clients of the shared line.
static void tap(int p, const unsigned char* b, int n) {
    if (p != port) return;
    script_feed(b, n);
    pc_sharesend(b, n);
}

// On only while someone wants the bytes: it costs a call for each.
void linetap() { v24settap(script_running() || pc_shareclients() > 0 ? tap : nullptr); }

int carrier() { return (pc_modem(port) & 0x80) ? 1 : 0; }

void keptspeed() {
    long sp;
    int d, p, st;
    v24getcom(port, &sp, &d, &p, &st);
    if ((sp > speed ? sp - speed : speed - sp) * 50 > speed) speed = sp;
}

void tellport() {
    while (const char* m = pc_portmsg(port)) telltext(m, "");
}

// a and b as a line of their own, on the screen of the mode that is on
// (on standard error in a batch run).
void telltext(const char* a, const char* b) {
    if (batchmode) {
        std::fprintf(stderr, "rq5term: %s%s\n", a, b);
        return;
    }
    auto put = [](int c) {
        unsigned char u = (unsigned char)c;
        if (vtmode) vt_local(&u, 1);
        else writec(&c, cnormal);
    };
    if (x) {
        put(13);
        put(10);
    }
    // Lines break between words, at the width of the screen that shows them.
    // A full row in ANSI mode has moved to the next by itself.
    int cols = 80, rows;
    if (vtmode) vt_size(&cols, &rows);
    auto newline = [&](int col) {
        if (vtmode || col < cols) {
            put(13);
            put(10);
        }
    };
    char t[512];
    std::snprintf(t, sizeof t, "%s%s", a, b);
    int col = 0;
    for (const char* p = t; *p;) {
        int n = 0;
        while (p[n] && p[n] != ' ') n++;
        if (col > 0 && col + n > cols) {
            newline(col);
            col = 0;
        }
        for (int i = 0; i < n; i++) put((unsigned char)p[i]);
        col += n;
        p += n;
        if (*p == ' ') {
            if (col < cols) put(' ');
            col++;
            p++;
        }
    }
    newline(col);
}

void clrscr() {
    if (vtmode) {
        vt_clear();
        return;
    }
    x = 0;
    y = 0;
    cursor(0, 0);
    uint16_t cell = (uint16_t)(cnormal << 8 | ' ');
    for (int i = 0; i < 1920; i++) pc_vram[i] = cell;
}

// The terminal area one row up; the top row goes to the scrollback.
static void scroll() {
    sbpush(pc_vram);
    scrollup(0, 0, 79, 23, crecv);
}

namespace {

// The writer's table for a byte that is no part of a sequence.
void plainc(int* c, int at) {
    switch (*c) {
    case 0: return;
    case 7:
        pc_bell();
        *c = 0;
        break;
    case 8:
        if (x > 0) scrca(--x, y, at, ' ');
        *c = 0;
        break;
    case 10:
        if (y < 23)
            y++;
        else
            scroll();
        break;
    case 12:
        clrscr();
        *c = 0;
        break;
    case 13: x = 0; break;
    default:
        scrca(x, y, at, *c);
        if (++x == 80) {
            x = 0;
            if (y < 23)
                y++;
            else
                scroll();
        }
        break;
    }
    cursor(x, y);
}

// Received characters with no control or ESC among them, as plainc
// shows them one by one: rows written whole, the cursor set at the end.
void recvtext(const unsigned char* p, int n) {
    uint16_t look = (uint16_t)((crecv & 0xFF) << 8);
    while (n > 0) {
        int k = std::min(n, 80 - x);
        uint16_t* cell = pc_vram + y * 80 + x;
        for (int i = 0; i < k; i++) cell[i] = (uint16_t)(look | p[i]);
        p += k;
        n -= k;
        x += k;
        if (x == 80) {
            x = 0;
            if (y < 23)
                y++;
            else
                scroll();
        }
    }
    cursor(x, y);
}

// Lines of text, each shorter than a row and ended by CR LF, at the foot
// of the screen, as plainc shows them: the screen is moved once for all of
// them, not a whole screen for each. The count of bytes taken; 0 when
// fewer than two such lines are there.
int recvlines(const unsigned char* p, int n) {
    const int most = 48;
    if (x != 0 || y != 23) return 0;
    int ends[most];   // one past each line's LF
    int lines = 0;
    for (int i = 0; lines < most;) {
        int j = i;
        while (j < n && j - i < 80 && p[j] >= 32) j++;
        if (j - i == 80 || j + 1 >= n || p[j] != 13 || p[j + 1] != 10) break;
        ends[lines++] = i = j + 2;
    }
    if (lines < 2) return 0;
    // The screen with the lines below it: the first goes on its foot row,
    // each of the others on a blank row of its own, then the blank row
    // the last line feed brings.
    static uint16_t tall[(24 + most) * 80];
    uint16_t blank = (uint16_t)((crecv & 0xFF) << 8 | ' ');
    uint16_t look = (uint16_t)((crecv & 0xFF) << 8);
    std::memcpy(tall, pc_vram, 24 * 80 * sizeof tall[0]);
    for (int c = 24 * 80; c < (24 + lines) * 80; c++) tall[c] = blank;
    for (int l = 0, from = 0; l < lines; from = ends[l++]) {
        uint16_t* row = tall + (23 + l) * 80;
        for (int c = 0; from + c < ends[l] - 2; c++) row[c] = (uint16_t)(look | p[from + c]);
    }
    for (int l = 0; l < lines; l++) sbpush(tall + l * 80);
    std::memcpy(pc_vram, tall + lines * 80, 24 * 80 * sizeof tall[0]);
    cursor(x, y);
    return ends[lines - 1];
}

// A byte through the escape state of its stream: ESC and what follows it
// are the sequence's, never shown.
void writeon(seqparser* sq, int* c, int at) {
    *c &= 0xFF;
    if (*c != 27 && sq->st == sq_ground) return plainc(c, at);
    if (seqbyte(sq, &ansirules, *c) == sa_csi) do_ansi(sq, *c, at);
    *c = 0;
    cursor(x, y);
}

}  // namespace

void writec(int* c, int at) { writeon(&ansilocal, c, at); }

void recvc(int* c) { writeon(&ansirx, c, crecv); }

int init(int lcd) {
    init_video();
    color = vmode() != 7;
    setcolours(!color ? mono : lcd ? lcdset : colour);
    w = &w0;
    hardcpy = dsave = autolf = echo = 0;
    con_t.secs = con_t.tics = 0;
    port = opts.com;
    speed = opts.speed;
    dbits = opts.dbits;
    parity = opts.parity;
    stopbits = opts.stopbits;
    dialmode = 0;
    v24getcom(port, &savspeed, &savdbits, &savparity, &savstopbits);
    v24setcom(port, speed, dbits, parity, stopbits);
    keptspeed();
    s1(port, opts.nodtr ? 0 : 1);
    if (opts.norts) s2(port, 0);
    flow = opts.flow;
    if (flow) v24setflow(port, flow);
    sav24 = pc_get24();
    pc_set24(criterr_isr);
    pbload();
    cls(cnormal);
    fieldstra(0, 24, 80, cstat, " Alt-H:Help");
    x = 0;
    y = 0;
    vtmode = 0;
    vt_reset();
    ansirx.reset();
    ansilocal.reset();
    if (opts.vt) vt_switch(1);
    tellport();
    if (const char* m = pbnotice()) telltext(m, "");
    if (opts.log) openlog(opts.log);
    linetap();
    return 0;
}

void finish() {
    if (dsave) {
        pc_fclose(savfp);
        dsave = 0;
    }
    v24clintr(port);
    s1(port, 0);
    if (flow) v24setflow(port, 0);
    v24setcom(port, savspeed, savdbits, savparity, savstopbits);
    vt_switch(0);
    cls(7);
}

int rq5main(int argc, char** argv) {
    lineset.reset();
    switches.reset();
    term.reset();
    palette.reset();
    batchmode = 0;
    char err[300];
    if (int r = parseopts(argc, argv, &opts, err, sizeof err)) {
        std::fprintf(stderr, "%s\n", err);
        return r;
    }
    pc_keyprefix(opts.prefix);
    sblimit = opts.sblimit;
    hexgap = opts.hexgap;
    stampfmt = opts.stampfmt;
    if (opts.stamps != stamps) stampsw();
    logstamps = opts.logts;
    imap = opts.imap;
    omap = opts.omap;
    viewset();
    zmodemauto = !opts.nozmauto;
    zmodemoverwrite = opts.zmodemoverwrite;
    scriptfile = opts.script;
    scriptrun = opts.scriptrun;
    if (opts.dev) pc_setportdev(0, opts.dev);
    if (opts.help) {
        usage();
        return 0;
    }
    if (opts.version) {
        std::printf("rq5term %s\n", RQ5_VERSION);
        return 0;
    }
    if (opts.list) {
        listports();
        return 0;
    }
    if (opts.profiles) {
        cfglist();
        return 0;
    }
    if (opts.batch) return batchmain();
    // The socket first, so that a refusal is read on the terminal as it was.
    if (opts.socket && share_start(opts.socket) != 0) return 1;
    if (pc_init() != 0) {
        pc_shareclose();
        return 1;
    }
    init(opts.lcd);
    if (opts.hex && !hexview) hexsw();
    if (opts.plot && !plotview) plotsw();
    v24setintr(port);
    showtime();
    showmdmstat();
    while (!pc_stopped() && getkey()) {
    }
    // A script at start must catch what the far end says at once: no title.
    bool atstart = scriptfile && scriptrun != 0;
    if (!opts.quiet && !atstart) title();
    cursor(x, y);
    if (atstart) script_start(scriptfile);
    mainloop();
    pc_set24(sav24);
    finish();
    pc_exit();
    return pc_exitcode(0);
}
