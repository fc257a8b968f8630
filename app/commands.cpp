// commands.cpp - the command keys, the help window and the shell.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

void redial() { dialog.dial(1); }
void echosw() { echo = 1 - echo; }
void receive() { dialog.download(0); }
void dialsw() { dialmode = dialmode ? 0 : 1; }
void shell() {
    if (syscall("") != 0) errmsg(2);
}
void answer() {
    if (carrier())
        errmsg(1);
    else
        dialog.modemcmd("ATA");
}
void send() { dialog.upload(0); }
void autodial() { dialog.dial(0); }
void autolfsw() { autolf = 1 - autolf; }
void exitcmd() { done = 1; }
void rq5send() { dialog.upload(1); }
void rq5receive() { dialog.download(1); }
void newdir() { dialog.ch_dir(); }
void directory() { dialog.showdir(); }
void params() { dialog.setparams(); }
void hangup() { dialog.dsc(); }
void newdrive() { dialog.ch_drive(); }
void emulationsw() { vt_switch(!vtmode); }

void printsw() {
    hardcpy = 1 - hardcpy;
    if (hardcpy && !prn_ok()) {
        errmsg(3);
        hardcpy = 0;
    }
}

// Why a usage log could not be opened or written, in the error box.
void logerror(const char* what, int err) {
    showmdmstat();   // the row says the log is off while the box waits
    char t[73];
    std::snprintf(t, sizeof t, "Usage Log %s: %s", what, std::strerror(err));
    errbox(t);
}

// The usage log: appended to, bytes as they came. Only a regular file (or
// a new one) can be it: a pipe would hold the program until a reader came.
void usagelog() {
    dsave = 1 - dsave;
    if (dsave) {
        char name[fnamemax];
        if (getfname("Open Usage Log. Enter filename and path:", name) <= 0 || !name[0]) {
            dsave = 0;
            return;
        }
        openlog(name);
    } else {
        int r = pc_fclose(savfp);
        int e = errno;
        savfp = nullptr;
        if (r != 0) logerror("closed", e);
    }
}

struct command {
    int code;
    void (*run)();
};

const command commands[] = {
    // key      command
    {K_ALTQ, redial},       // retry last dial
    {K_ALTE, echosw},       // echo switch
    {K_ALTR, receive},      // receive file
    {K_ALTT, dialsw},       // tone or pulse dialing
    {K_ALTY, newdir},       // change directory
    {K_ALTU, usagelog},     // usage log switch
    {K_ALTI, directory},    // show directory
    {K_ALTO, shell},        // shell
    {K_ALTP, params},       // communication parameters
    {K_ALTA, answer},       // auto answer
    {K_ALTS, send},         // send file
    {K_ALTD, autodial},     // auto dial
    {K_ALTH, hangup},       // hang up (from the help window)
    {K_ALTL, autolfsw},     // auto line feed switch
    {K_ALTZ, printsw},      // printer echo switch
    {K_ALTX, exitcmd},      // end the program
    {K_ALTC, clrscr},       // clear screen
    {K_ALTV, newdrive},     // change drive
    {K_PGUP, rq5send},      // send file to the device
    {K_PGDN, rq5receive},   // receive file from the device
    {K_SPGUP, sbup},        // look back in the scrollback
    {K_ALTG, sbup},         // the same, for terminals that keep Shift-PgUp
    {K_SPGDN, sbdown},      // and on again
    {K_ALTW, emulationsw},  // ANSI or VT emulation
    {K_ALTN, hexsw},        // hex view switch
    {K_ALT2, plotsw},       // plot view switch
    {K_ALTF, stampsw},      // time stamps switch
    {K_ALTB, sendbreak},    // send a break
    {K_ALTJ, dtrsw},        // DTR on and off
    {K_ALTK, rtssw},        // RTS on and off
    {K_ALTM, showlines},    // modem lines and settings window
    {K_ALT1, script_key},   // run a script
};

const char* onoff(int sw) { return sw ? "on" : "off"; }

// The help texts: window row, column, text, and the text in VT mode where
// the key does something else there.
struct helptext {
    int row, col;
    const char* s;
    const char* vt = nullptr;
};
const helptext helptexts[] = {
    {2, 4, "---- File Send/Receive -----"},  {2, 36, "--- Getting Connection ---"},
    {3, 4, "PgUp:  Send File to RQ5", "PgUp:  Page Up (far end)"},          {3, 36, "Alt-D: Auto Dial"},
    {4, 4, "PgDn:  Receive File from RQ5", "PgDn:  Page Down (far end)"},   {4, 36, "Alt-H: Hang up"},
    {5, 4, "Alt-S: Send File"},              {5, 36, "Alt-A: Auto Answer"},
    {6, 4, "Alt-R: Receive File"},           {6, 36, "Alt-Q: Retry last Dial"},
    {8, 4, "-------- (Hard)Disk --------"},  {8, 36, "-------- Switches --------"},
    {9, 4, "Alt-I: Show Directory"},         {9, 36, "Alt-E: Echo"},
    {10, 4, "Alt-Y: Change Directory"},      {10, 36, "Alt-L: Auto-Linefeed"},
    {11, 4, "Alt-V: Change Drive"},          {11, 36, "Alt-U: Usage Log "},
    {12, 4, "Alt-G: Look back (Shift-PgUp)"}, {12, 36, "Alt-Z: Printer"},
    {13, 4, "-------- Clear/End ---------"}, {13, 36, "Alt-P: Comm Parameters"},
    {14, 4, "Alt-C: Clear Screen"},          {14, 36, "Alt-T:"},
    {15, 4, "Alt-O: DOS Shell"},              {15, 36, "Alt-N: Hex view"},
    {16, 4, "Alt-X: End RQ5TERM"},            {16, 36, "Alt-F: Time stamps"},
    {17, 4, "Alt-B: Send Break"},             {17, 36, "Alt-W: ANSI / VT emulation"},
};

// The help's second page (F1 in the help window): the keys beyond the
// first page's, one row each.
struct morehelp {
    const char* key;
    const char* text;
};
const morehelp morehelps[] = {
    {"Alt-B", "Send a break (about 250 ms)"},
    {"Alt-J", "DTR on/off"},
    {"Alt-K", "RTS on/off"},
    {"Alt-M", "Modem lines and line settings"},
    {"Alt-W", "Emulation ANSI / VT"},
    {"Alt-G", "Scrollback: look back (Shift-PgUp)"},
    {"Alt-N", "Hex view on/off"},
    {"Alt-2", "Plot view on/off"},
    {"Alt-F", "Time stamps on/off"},
    {"Alt-1", "Run a script (Esc stops it)"},
};

// A help text with its key as it is typed here: with a command prefix in
// VT mode the host's Alt keys go to the far end, and a command is the
// prefix and then its letter (one column shorter: the text stays put).
void helpstr(int col, int row, const char* s) {
    char t[70];
    if (vtmode && opts.prefix && std::strncmp(s, "Alt-", 4) == 0) {
        std::snprintf(t, sizeof t, "^%c-%s", opts.prefix + '@', s + 4);
        s = t;
        col++;
    }
    scrstr(col, row, s);
}

// The command of a key in this emulation; PgUp and PgDn are the far end's
// in VT mode.
const command* commandof(int c) {
    if (vtmode && (c == K_PGUP || c == K_PGDN)) return nullptr;
    for (const command& k : commands)
        if (k.code == c) return &k;
    return nullptr;
}

// Waits for a key with the clock running; 0 after a stop signal.
int helpkey() {
    int k;
    while ((k = getkey()) == 0) {
        if (pc_stopped()) return 0;
        showtime();
        idle(18);
    }
    return k;
}

void morehelp() {
    delwnd(w);
    makewnd(w, 4, 2, 19, 68, " Help RQ5TERM (2) ", wframe, wtext);
    scrstr(w->ulc + 4, w->ulr + 2, "------ Line and view ------");
    int r = 3;
    for (const auto& h : morehelps) {
        if (r > 16) break;
        char key[12];
        std::snprintf(key, sizeof key, "%s:", h.key);
        helpstr(w->ulc + 4, w->ulr + r, key);
        scrstr(w->ulc + 11, w->ulr + r++, h.text);
    }
}

}  // namespace

// What the log took so far stays in it; what the disk refused is lost, and
// the status row says the log is off.
void logfailed(int err) {
    pc_fclose(savfp);
    savfp = nullptr;
    dsave = 0;
    statflag = 1;
    logerror("closed", err);
}

dialogs dialog = {dial, dsc, modemcmd, upload, download, setparams, showdir, ch_dir, ch_drive};

int openlog(const char* name) {
    int kind = pc_ftype(name);
    savfp = kind == 0 || kind == 1 ? pc_fopen(name, "a+b") : nullptr;
    dsave = savfp != nullptr;
    if (!savfp) {
        if (kind < 0)
            errmsg(4);
        else if (kind >= 2)
            errbox("Usage Log not opened: not a regular file");
        else
            logerror("not opened", errno);
    }
    return dsave ? 0 : -1;
}

void proccmd(int* c) {
    if (*c == 0) return;
    if (w->visible) {
        delwnd(w);
        cursor(x, y);
    }
    if (const command* k = commandof(*c)) {
        k->run();
        *c = 0;
        statflag = 1;
    }
}

int iscommand(int c) { return c == K_ALTH || commandof(c); }

void menu() {
    wherexy(&x, &y);
    cursor(0, 25);
    makewnd(w, 4, 2, 19, 68, " Help RQ5TERM ", wframe, wtext);
    for (const helptext& t : helptexts) helpstr(w->ulc + t.col, w->ulr + t.row, vtmode && t.vt ? t.vt : t.s);
    if (vtmode && opts.prefix) {
        char t[70];
        std::snprintf(t, sizeof t, "^%c-X: ^%c, then X; the Alt keys go to the far end", opts.prefix + '@',
                      opts.prefix + '@');
        scrstr(w->ulc + 4, w->ulr + 1, t);
    }
    scrstr(w->ulc + 48, w->ulr + 9, onoff(echo));
    scrstr(w->ulc + 57, w->ulr + 10, onoff(autolf));
    scrstr(w->ulc + 53, w->ulr + 11, onoff(dsave));
    scrstr(w->ulc + 51, w->ulr + 12, onoff(hardcpy));
    scrstr(w->ulc + 43, w->ulr + 14, dialmode ? "Puls dial" : "Tone dial");
    scrstr(w->ulc + 22, w->ulr + 18, " F1: more keys (page 2) ");
    int k = helpkey();
    if (k == K_F1) {   // the second page: the keys added since
        morehelp();
        k = helpkey();
    }
    if (k) proccmd(&k);
}

int syscall(const char* com) {
    wherexy(&x, &y);
    movscr(1);
    cls(7);
    int r;
    if (!*com) {
        std::fputs("Return to RQ5TERM with 'EXIT'\n", stdout);
        r = pc_shell("");
    } else {
        r = pc_shell(com);
    }
    cursor(0, 25);
    movscr(0);
    pc_redraw();
    cursor(x, y);
    return r;
}
