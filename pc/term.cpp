// term.cpp - taking the host terminal over and giving it back.
//
// The terminal is given back as it was on every way out: pc_exit at the
// normal end, an atexit hook for any other exit, and for a fatal signal a
// handler that restores the saved termios, writes the strings that leave
// full-screen mode (prepared at start, so the handler only calls tcsetattr
// and write) and removes the ports' lock files before the signal takes its
// course. A file grown past the size limit is a failed write, not the end.
//
// In an xterm, Alt is asked to send ESC and the key (its meta key often
// sets the eighth bit, or does nothing, by default), and its setting is
// given back; what the far end asked the host terminal for in VT mode
// (bracketed paste, mouse reports) is turned off on every way out and
// around a shell.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "line.h"
#include "pc.h"

namespace rq5 {

std::atomic<int> term_stop{0};
std::atomic<int> term_resized{0};
std::atomic<int> term_inshell{0};

namespace {

bool userutf8;   // the user's locale, before the program's own

const int stopsigs[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
// Every other signal whose default ends the program.
const int fatalsigs[] = {SIGSEGV, SIGABRT, SIGBUS,    SIGFPE,  SIGILL, SIGSYS, SIGTRAP,   SIGXCPU,
                         SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
std::atomic<int> stopsig{0};   // the stop signal that came

termios saved;                 // the host terminal's modes before pc_init
SCREEN* scr;
FILE* scrout;                  // ncurses' own stream on the terminal
std::atomic<int> active{0};    // between pc_init and pc_exit
char restore[512];             // leaves full-screen mode, for the fatal handler
int nrestore;
bool hooked;
bool xtermalt;                 // Alt was asked to send ESC: its old setting is given back
int wantpaste, wantmouse;      // what VT mode wants of the host terminal's input
int wantkeypad;
std::atomic<int> onpaste{0}, onmouse{0};   // what the host terminal was asked for
std::atomic<int> onkeypad{0};
char keypadoff[32];            // the terminal's rmkx, for a fatal signal

const char pasteoff[] = "\x1b[?2004l";
const char mouseoff[] = "\x1b[?1006l\x1b[?1000l\x1b[?1002l\x1b[?1003l";

void hostput(const char* s) {
    if (!scrout || !*s) return;
    std::fputs(s, scrout);
    std::fflush(scrout);
}

// Asks the host terminal for paste marks and mouse reports, or no more.
void hostinput(int paste, int mouse) {
    char s[80];
    int n = 0;
    int om = onmouse.load();
    if (om && om != mouse) n += std::snprintf(s + n, sizeof s - n, "\x1b[?1006l\x1b[?%dl", om);
    if (mouse && mouse != om) n += std::snprintf(s + n, sizeof s - n, "\x1b[?%dh\x1b[?1006h", mouse);
    if (paste != onpaste.load()) n += std::snprintf(s + n, sizeof s - n, "%s", paste ? "\x1b[?2004h" : pasteoff);
    onmouse.store(mouse);
    onpaste.store(paste);
    s[n] = 0;
    hostput(s);
}

// The host terminal's keypad in application mode (its smkx), or back.
void hostkeypad(int on) {
    if (on == onkeypad.load()) return;
    const char* s = tigetstr(on ? "smkx" : "rmkx");
    if (s && s != (const char*)-1) hostput(s);
    onkeypad.store(on);
}

// TERM names xterm or a terminal that follows it.
bool isxterm() {
    const char* t = std::getenv("TERM");
    return t && !std::strncmp(t, "xterm", 5);
}

// Full-screen mode's input settings on, or back as they were.
void inputmodes(bool on) {
    if (on) {
        if (xtermalt) hostput("\x1b[?1036s\x1b[?1036h");   // saved, then meta sends ESC
        hostinput(wantpaste, wantmouse);
        hostkeypad(wantkeypad);
    } else {
        hostinput(0, 0);
        hostkeypad(0);
        if (xtermalt) hostput("\x1b[?1036r");
    }
}
bool batch;                    // pc_initbatch: no curses, no keyboard reader
int inflags = -1;              // standard input's flags before batch mode made it non-blocking

void wakeup() {
    int e = errno;
    uint64_t one = 1;
    ssize_t r = write(clk_wakefd(), &one, sizeof one);
    (void)r;
    errno = e;
}

void onstop(int sig) {
    if (term_inshell.load() && (sig == SIGINT || sig == SIGQUIT)) return;   // the shell's
    stopsig.store(sig);
    term_stop.store(1);
    wakeup();
}

void onwinch(int) {
    term_resized.store(1);
    wakeup();
}

void onfatal(int sig) {
    if (inflags >= 0) fcntl(STDIN_FILENO, F_SETFL, inflags);
    if (active.load() && !batch) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        ssize_t r = write(STDOUT_FILENO, restore, nrestore);
        if (onpaste.load()) r = write(STDOUT_FILENO, pasteoff, sizeof pasteoff - 1);
        if (onkeypad.load()) r = write(STDOUT_FILENO, keypadoff, std::strlen(keypadoff));
        if (onmouse.load()) r = write(STDOUT_FILENO, mouseoff, sizeof mouseoff - 1);
        (void)r;
    }
    line_droplocks();
    share_unlink();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Appends a terminfo string without its padding ("$<5>").
void addcap(const char* name) {
    const char* s = tigetstr(name);
    if (!s || s == (const char*)-1) return;
    for (; *s && nrestore < (int)sizeof restore - 1; s++) {
        if (s[0] == '$' && s[1] == '<') {
            const char* e = std::strchr(s, '>');
            if (e) {
                s = e;
                continue;
            }
        }
        restore[nrestore++] = *s;
    }
}

void handle(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// Input as the decoder wants it: every byte as typed, nothing turned into
// a signal or flow control, no echo.
void rawkeys() {
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    t.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT | PARMRK | INPCK);
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~(tcflag_t)CSIZE) | CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void atend() { pc_exit(); }

bool inend, inwatched;         // standard input ended; it is in the wait's set
bool inpoll;                   // it can be waited for (not a regular file)
line_watch inwatch;

void oninput(void*) { pc_wake(); }

// The hooks that every way out needs, for both kinds of start.
void hooks() {
    for (int s : stopsigs) handle(s, onstop, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);   // the write fails with EFBIG instead
}

// Where COLORTERM says the terminal takes 24-bit colours and TERM's entry
// has 256, the entry of the same terminal with direct colours (xterm-256color:
// xterm-direct), when there is one; else TERM's own.
const char* directterm() {
    static char name[64];
    const char* ct = std::getenv("COLORTERM");
    const char* t = std::getenv("TERM");
    if (!ct || (std::strcmp(ct, "truecolor") && std::strcmp(ct, "24bit")) || !t || std::strstr(t, "direct"))
        return nullptr;
    const char* end = std::strstr(t, "-256color");
    int n = end ? (int)(end - t) : (int)std::strlen(t);
    if (n + 8 > (int)sizeof name) return nullptr;
    std::snprintf(name, sizeof name, "%.*s-direct", n, t);
    return name;
}

}  // namespace

int pc_init() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "rq5term: standard input and output must be a terminal\n");
        return -1;
    }
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::fprintf(stderr, "rq5term: cannot read the terminal's modes: %s\n", std::strerror(errno));
        return -1;
    }
    // The glyphs go out in the locale's character set (the renderer gives
    // what it lacks as line drawing or '?').
    std::setlocale(LC_CTYPE, "");
    userutf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // What the program prints while it has the screen shows once it gave
    // the screen back (a shell, the end).
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    // Ours before newterm, so that ncurses installs none of its own.
    hooks();
    handle(SIGWINCH, onwinch, SA_RESTART);

    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    scrout = fd >= 0 ? fdopen(fd, "w") : nullptr;
    scr = scrout ? newterm(directterm(), scrout, stdin) : nullptr;
    if (!scr && scrout) scr = newterm(nullptr, scrout, stdin);
    if (!scr) {
        const char* t = std::getenv("TERM");
        std::fprintf(stderr, "rq5term: cannot use the terminal (TERM=%s)\n", t ? t : "");
        return -1;
    }
    const char* cup = tigetstr("cup");
    if (!cup || cup == (const char*)-1) {
        endwin();
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
        const char* t = std::getenv("TERM");
        std::fprintf(stderr, "rq5term: the terminal (TERM=%s) cannot place the cursor\n", t ? t : "");
        return -1;
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    typeahead(-1);   // a waiting key must not hold a frame back
    rawkeys();
    def_prog_mode();

    nrestore = 0;
    addcap("rmcup");
    addcap("sgr0");
    addcap("cnorm");
    xtermalt = isxterm();
    if (xtermalt && nrestore + 8 < (int)sizeof restore) {
        std::memcpy(restore + nrestore, "\x1b[?1036r", 8);
        nrestore += 8;
    }
    wantpaste = wantmouse = wantkeypad = 0;
    const char* rmkx = tigetstr("rmkx");
    keypadoff[0] = 0;
    if (rmkx && rmkx != (const char*)-1 && std::strlen(rmkx) < sizeof keypadoff) std::strcpy(keypadoff, rmkx);
    inputmodes(true);

    active.store(1);
    for (int s : fatalsigs) handle(s, onfatal, SA_RESETHAND);
    if (!hooked) {
        std::atexit(atend);
        hooked = true;
    }
    pc_dlsweep("");   // what downloads of a killed run left here
    vid_start();
    if (kb_start() != 0) {
        pc_exit();
        std::fprintf(stderr, "rq5term: cannot read the keyboard\n");
        return -1;
    }
    return 0;
}

int pc_initbatch() {
    hooks();
    batch = true;
    active.store(1);
    for (int s : fatalsigs) handle(s, onfatal, SA_RESETHAND);
    if (!hooked) {
        std::atexit(atend);
        hooked = true;
    }
    pc_dlsweep("");
    struct stat st;
    inpoll = fstat(STDIN_FILENO, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    return 0;
}

int pc_stdin(unsigned char* buf, int n) {
    if (inend) return -1;
    if (inpoll && !inwatched) {
        if (inflags < 0) inflags = fcntl(STDIN_FILENO, F_GETFL);
        fcntl(STDIN_FILENO, F_SETFL, inflags | O_NONBLOCK);
        inwatch = {oninput, nullptr};
        pc_watch(STDIN_FILENO, &inwatch);
        inwatched = true;
    }
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buf, n);
        if (got > 0) return (int)got;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        inend = true;
        if (inwatched) pc_unwatch(STDIN_FILENO);
        inwatched = false;
        return -1;
    }
}

void pc_stdout(const void* p, int n) {
    const char* s = (const char*)p;
    while (n > 0) {
        ssize_t put = write(STDOUT_FILENO, s, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {   // shares a non-blocking terminal with stdin
            pollfd pf = {STDOUT_FILENO, POLLOUT, 0};
            poll(&pf, 1, -1);
            continue;
        }
        if (put <= 0) return;   // nobody reads it any more
        s += put;
        n -= (int)put;
    }
}

void pc_exit() {
    if (!active.exchange(0)) return;
    pc_shareclose();
    uart_closeall();
    if (batch) {
        if (inflags >= 0) fcntl(STDIN_FILENO, F_SETFL, inflags);   // a terminal shared with the shell
        return;
    }
    kb_stop();
    vid_draw();   // the last screen stays on a terminal without a second screen
    endwin();
    inputmodes(false);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    std::fflush(stdout);
}

int pc_stopped() { return term_stop.load(std::memory_order_relaxed); }

int pc_utf8() { return userutf8; }

int pc_exitcode(int code) {
    int sig = stopsig.load();
    return sig ? 128 + sig : code;
}

void pc_terminate(int code) {
    pc_exit();
    std::exit(code);
}

void term_leave() {
    if (!active.load()) return;
    def_prog_mode();
    endwin();
    inputmodes(false);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    std::fflush(stdout);
}

void term_enter() {
    if (!active.load()) return;
    reset_prog_mode();
    inputmodes(true);
    vid_full();
    vid_draw();
}

void pc_hostinput(int paste, int mouse) {
    wantpaste = paste;
    wantmouse = mouse;
    if (active.load()) hostinput(paste, mouse);
}

void pc_hostkeypad(int on) {
    wantkeypad = on;
    if (active.load()) hostkeypad(on);
}

}  // namespace rq5
