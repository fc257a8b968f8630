// options.cpp - the command line: rq5term [/L] [OPTIONS] [DEVICE].
//
// Every option is a row of one table: its long name, its letter, whether it
// takes a value, its environment setting, its help and the function that
// takes its value. The settings are read first, then the arguments, so
// that an option wins over its setting. The parser is this module's own,
// in the manner of getopt_long (--name VALUE, --name=VALUE, a unique
// prefix of a name, -b VALUE, -bVALUE, letters of switches together as
// -Lh, "--" ends the options), since it must run again on the doubles of
// the tests and report each fault as one line. /L as the first argument is
// the LCD switch, as the program always took it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kolvant.h"

namespace {

// A value's text to a number within [lo, hi]; false when it is none.
bool number(const char* v, long lo, long hi, long* out) {
    if (!*v) return false;
    char* end;
    long n = std::strtol(v, &end, 10);
    if (*end || !std::isdigit((unsigned char)*v) || n < lo || n > hi) return false;
    *out = n;
    return true;
}

bool same(const char* a, const char* b) {
    while (*a && std::tolower((unsigned char)*a) == std::tolower((unsigned char)*b)) a++, b++;
    return std::tolower((unsigned char)*a) == std::tolower((unsigned char)*b);
}

// Index of v among names (case ignored), or of its first letter when v is
// one letter; -1 when it is none of them.
int word(const char* v, const char* const* names, int count) {
    for (int i = 0; i < count; i++)
        if (same(v, names[i])) return i;
    if (v[0] && !v[1])
        for (int i = 0; i < count; i++)
            if (std::tolower((unsigned char)v[0]) == names[i][0]) return i;
    return -1;
}

const char* const paritynames[] = {"none", "even", "odd", "mark", "space"};
const char* const flownames[] = {"none", "hard", "soft"};

bool setbaud(startopts& o, const char* v) { return number(v, 1, 99999999, &o.speed); }

bool setdbits(startopts& o, const char* v) {
    long n;
    if (!number(v, 5, 8, &n)) return false;
    o.dbits = (int)n;
    return true;
}

bool setparity(startopts& o, const char* v) {
    int i = word(v, paritynames, 5);
    if (i >= 0) o.parity = i;
    return i >= 0;
}

bool setstop(startopts& o, const char* v) {
    long n;
    if (!number(v, 1, 2, &n)) return false;
    o.stopbits = (int)n;
    return true;
}

bool setflow(startopts& o, const char* v) {
    int i = word(v, flownames, 3);
    if (i >= 0) o.flow = i;
    return i >= 0;
}

// 8N1: data bits, parity letter, stop bits.
bool setformat(startopts& o, const char* v) {
    if (std::strlen(v) != 3 || v[0] < '5' || v[0] > '8' || (v[2] != '1' && v[2] != '2')) return false;
    const char p[2] = {v[1], 0};
    int i = word(p, paritynames, 5);
    if (i < 0) return false;
    o.dbits = v[0] - '0';
    o.parity = i;
    o.stopbits = v[2] - '0';
    return true;
}

bool setcom(startopts& o, const char* v) {
    long n;
    if (!number(v, 1, 4, &n)) return false;
    o.com = (int)n - 1;
    return true;
}

// A leading ~ is the home directory and strftime fields take the time of
// start, so that one setting gives a log a day.
bool setlog(startopts& o, const char* v) {
    static char name[1024];
    if (!*v) return false;
    char pat[1024];
    const char* home = std::getenv("HOME");
    if (v[0] == '~' && (v[1] == '/' || !v[1]) && home && *home)
        std::snprintf(pat, sizeof pat, "%s%s", home, v + 1);
    else
        std::snprintf(pat, sizeof pat, "%s", v);
    pc_time t;
    pc_localtime(&t);
    std::tm tm{};
    tm.tm_year = t.year - 1900, tm.tm_mon = t.mon - 1, tm.tm_mday = t.day;
    tm.tm_hour = t.hour, tm.tm_min = t.min, tm.tm_sec = t.sec;
    tm.tm_isdst = -1;
    std::mktime(&tm);   // the weekday and the day of the year
    tm.tm_hour = t.hour, tm.tm_min = t.min;
    if (std::strftime(name, sizeof name, pat, &tm) == 0) return false;
    o.log = name;
    return true;
}

bool setemulation(startopts& o, const char* v) {
    if (std::strcmp(v, "vt") && std::strcmp(v, "ansi")) return false;
    o.vt = !std::strcmp(v, "vt");
    return true;
}

bool setscrollback(startopts& o, const char* v) { return sbsetting(v, &o.sblimit) == 0; }

// A switch's value: 1 on, 0 off, -1 neither.
int onoff(const char* v) {
    if (!*v || !std::strcmp(v, "1") || same(v, "on") || same(v, "yes")) return 1;
    if (!std::strcmp(v, "0") || same(v, "off") || same(v, "no")) return 0;
    return -1;
}

bool sethexgap(startopts& o, const char* v) { return hexgapsetting(v, &o.hexgap) == 0; }

// On, off, or on with a format's name.
bool settimestamp(startopts& o, const char* v) {
    int on = onoff(v);
    if (on < 0 && stampsetting(v, &o.stampfmt) != 0) return false;
    o.stamps = on != 0;
    return true;
}

bool setimap(startopts& o, const char* v) { return mapsetting(&o.imap, v) == 0; }
bool setomap(startopts& o, const char* v) { return mapsetting(&o.omap, v) == 0; }

// A control key as ^A or C-a; not one that is a key of its own (^@,
// Backspace, Tab, Line feed, Enter, Esc).
bool setprefix(startopts& o, const char* v) {
    const char* k = v[0] == '^' ? v + 1 : (v[0] == 'C' || v[0] == 'c') && v[1] == '-' ? v + 2 : nullptr;
    if (!k || !k[0] || k[1]) return false;
    int c = std::toupper((unsigned char)k[0]) ^ 0x40;
    if (c <= 0 || c >= 32 || c == 8 || c == 9 || c == 10 || c == 13 || c == 27) return false;
    o.prefix = c;
    return true;
}

bool setscript(startopts& o, const char* v) {
    if (!*v) return false;
    o.script = v;
    return true;
}

bool setscriptrun(startopts& o, const char* v) { return scriptrunsetting(v, &o.scriptrun) == 0; }

bool settimeout(startopts& o, const char* v) { return number(v, 1, 99999999, &o.timeout); }

bool setsocket(startopts& o, const char* v) {
    if (std::strncmp(v, "unix:", 5) && std::strncmp(v, "inet:", 5)) return false;
    o.socket = v;
    return true;
}

bool setconfig(startopts& o, const char* v) {
    if (!*v) return false;
    o.config = v;
    return true;
}

bool setprofile(startopts& o, const char* v) {
    if (!*v) return false;
    o.profile = v;
    return true;
}


enum { NOARG, ARG, OPTARG };   // OPTARG: a value only as --name=VALUE

struct option {
    const char* name;     // --name
    char letter;          // -x, 0: none
    int arg;              // NOARG: a switch; ARG: takes a value; OPTARG: may
    const char* env;      // its environment setting, null: none
    const char* value;    // the value's name in the help
    const char* help;
    const char* accepts;  // what the value may be, for the error message
    bool (*set)(startopts& o, const char* v);   // false: not a value it takes
    int startopts::*on = nullptr;   // a switch that only turns this field on (set null)
};

// The row's value into *o: false when it is not one the row takes.
bool apply(const option& op, startopts& o, const char* v) {
    if (!op.on) return op.set(o, v);
    o.*op.on = 1;
    return true;
}

// clang-format off
const option options[] = {
    // name        letter arg   setting            value     help, accepts, set
    {"baud",       'b', ARG,   "RQ5TERM_BAUD",    "SPEED",  "speed in bits per second (4800)",
        "a speed in bits per second, such as 115200", setbaud},
    {"databits",   'd', ARG,   "RQ5TERM_DATABITS", "5-8",   "data bits (8)", "5, 6, 7 or 8", setdbits},
    {"parity",     'p', ARG,   "RQ5TERM_PARITY",  "PARITY", "none, even, odd, mark or space (none)",
        "none, even, odd, mark or space", setparity},
    {"stopbits",   's', ARG,   "RQ5TERM_STOPBITS", "1|2",   "stop bits (1)", "1 or 2", setstop},
    {"format",     0,   ARG,   "RQ5TERM_FORMAT",  "8N1",    "data bits, parity and stop bits at once",
        "data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2, such as 8N1 or 7E1", setformat},
    {"flow",       'f', ARG,   "RQ5TERM_FLOW",    "FLOW",   "flow control: none, hard (RTS/CTS), soft (XON/XOFF)",
        "none, hard or soft", setflow},
    {"com",        0,   ARG,   "RQ5TERM_COM",     "N",      "the port selected at start, COM1 ... COM4 (1)",
        "1, 2, 3 or 4", setcom},
    {"log",        'l', ARG,   "RQ5TERM_LOG",     "FILE",   "usage log into FILE from the start (appended)",
        "a file name", setlog},
    {"no-dtr",     0,   NOARG, "RQ5TERM_NO_DTR",  nullptr,  "DTR stays low", nullptr, nullptr, &startopts::nodtr},
    {"no-rts",     0,   NOARG, "RQ5TERM_NO_RTS",  nullptr,  "RTS stays low", nullptr, nullptr, &startopts::norts},
    {"emulation",  0,   ARG,   "RQ5TERM_EMULATION", "vt|ansi", "vt: a VT220-class terminal with UTF-8; ansi (default): the RQ5's ANSI subset",
        "vt or ansi", setemulation},
    {"scrollback", 0,   ARG,   "RQ5TERM_SCROLLBACK", "ROWS", "rows kept for Shift-PgUp (10000; 0 none)",
        "a number of rows, 0 to 99999", setscrollback},
    {"hex",        0,   NOARG, "RQ5TERM_HEX",     nullptr,  "the hex view from the start (Alt-N)", nullptr, nullptr, &startopts::hex},
    {"hex-gap",    0,   ARG,   "RQ5TERM_HEX_GAP", "MS",     "quiet that starts a new hex row (100; 0 never)",
        "milliseconds, 0 to 3600000", sethexgap},
    {"plot",       0,   NOARG, "RQ5TERM_PLOT",    nullptr,  "the plot view from the start (Alt-2)", nullptr, nullptr, &startopts::plot},
    {"timestamp",  0,   OPTARG, "RQ5TERM_TIMESTAMP", "FORMAT", "time stamps on received lines (Alt-F): time, iso or delta",
        "on, off, time, iso or delta", settimestamp},
    {"log-timestamps", 0, NOARG, "RQ5TERM_LOG_TIMESTAMPS", nullptr, "the usage log's lines stamped too", nullptr, nullptr, &startopts::logts},
    {"imap",       0,   ARG,   "RQ5TERM_IMAP",    "MAPS",   "maps on received characters, such as crlf,bsdel",
        "a list of crlf crcrlf igncr lfcr lfcrlf ignlf bsdel delbs", setimap},
    {"omap",       0,   ARG,   "RQ5TERM_OMAP",    "MAPS",   "maps on sent characters, the same",
        "a list of crlf crcrlf igncr lfcr lfcrlf ignlf bsdel delbs", setomap},
    {"prefix",     0,   ARG,   "RQ5TERM_PREFIX",  "KEY",    "command prefix for terminals without Alt: KEY x is Alt-X",
        "a control key: ^A ... ^Z or C-a ... C-z", setprefix},
    {"lcd",        0,   NOARG, "RQ5TERM_LCD",     nullptr,  "the LCD colour set, as /L", nullptr, nullptr, &startopts::lcd},
    {"no-zmodem-auto", 0, NOARG, "RQ5TERM_NO_ZMODEM_AUTO", nullptr, "a far end's ZMODEM sender starts no receive by itself",
        nullptr, nullptr, &startopts::nozmauto},
    {"quiet",      'q', NOARG, "RQ5TERM_QUIET",   nullptr,  "no title window at start", nullptr, nullptr, &startopts::quiet},
    {"no-dcd",     0,   NOARG, "RQ5TERM_NO_DCD",  nullptr,  "the line counts as online while it is open, whatever DCD says",
        nullptr, nullptr, &startopts::nodcd},
    {"config",     0,   ARG,   nullptr,           "FILE",   "read only FILE for profiles", "a file name", setconfig},
    {"profile",    'n', ARG,   nullptr,           "NAME",   "the profile (section) NAME of the configuration",
        "a profile's name", setprofile},
    {"profiles",   0,   NOARG, nullptr,           nullptr,  "list the profiles and exit", nullptr, nullptr, &startopts::profiles},
    {"script",     0,   ARG,   "RQ5TERM_SCRIPT",  "FILE",   "a Lua script that sends and expects (Alt-1 runs one)",
        "a file name", setscript},
    {"script-run", 0,   ARG,   "RQ5TERM_SCRIPT_RUN", "WHEN", "run the script once (at start), always (at each connect) or never",
        "once, always or never", setscriptrun},
    {"batch",      0,   NOARG, nullptr,           nullptr,  "no full screen: the line on standard output, messages on standard error",
        nullptr, nullptr, &startopts::batch},
    {"timeout",    0,   ARG,   nullptr,           "SECONDS", "a batch run ends after SECONDS with status 124",
        "a number of seconds", settimeout},
    {"socket",     0,   ARG,   "RQ5TERM_SOCKET",  "SOCKET", "share the line: unix:PATH, inet:PORT or inet:HOST:PORT",
        "unix:PATH, inet:PORT or inet:HOST:PORT", setsocket},
    {"zmodem-overwrite", 0, NOARG, "RQ5TERM_ZMODEM_OVERWRITE", nullptr,
        "a ZMODEM sender's ask to overwrite (sz -y) is done without the question", nullptr, nullptr,
        &startopts::zmodemoverwrite},
    {"list",       'L', NOARG, nullptr,           nullptr,  "list the serial ports found and exit", nullptr, nullptr, &startopts::list},
    {"help",       'h', NOARG, nullptr,           nullptr,  "this help and exit", nullptr, nullptr, &startopts::help},
    {"version",    0,   NOARG, nullptr,           nullptr,  "the version and exit", nullptr, nullptr, &startopts::version},
};
// clang-format on

int fail(char* err, int errlen, const char* fmt, const char* a, const char* b = "") {
    std::snprintf(err, errlen, fmt, a, b);
    return 2;
}

// The value of a row from an argument or a setting: 0, or 2 with the
// message. `as` names where it came from ("--baud", "-b", "RQ5TERM_BAUD").
int take(const option& op, const char* v, const char* as, startopts* o, char* err, int errlen) {
    if (apply(op, *o, v)) return 0;
    char m[200];
    std::snprintf(m, sizeof m, "rq5term: %s: '%%s' is not %s", as, op.accepts ? op.accepts : "on or off");
    return fail(err, errlen, m, v);
}

// A switch's setting is on unless it is empty, 0, no or off.
bool offword(const char* v) { return !*v || !std::strcmp(v, "0") || same(v, "no") || same(v, "off"); }

const option* bylong(const char* name, size_t len, bool* ambiguous) {
    const option* found = nullptr;
    *ambiguous = false;
    for (const option& op : options) {
        if (std::strncmp(op.name, name, len) != 0) continue;
        if (op.name[len] == 0) return &op;   // the whole name
        if (found) *ambiguous = true;
        found = &op;
    }
    return *ambiguous ? nullptr : found;
}

const option* byletter(char c) {
    for (const option& op : options)
        if (op.letter && op.letter == c) return &op;
    return nullptr;
}

// An option as the command line gave it, taken once the files are read.
struct given {
    const option* op;
    const char* v;
    char as[64];
};

// The options that say which files and which profile are read: taken
// before the files, the rest after them.
bool early(const option& op) { return op.set == setconfig || op.set == setprofile || op.on == &startopts::profiles; }

}  // namespace

int optkey(const char* key, const char* v, const char* as, startopts* o, char* err, int errlen) {
    for (const option& op : options) {
        // A key is an option that has a setting: not --help, --list ...
        if (!op.env || std::strcmp(op.name, key) != 0) continue;
        if (!o) return 0;
        if (op.arg == NOARG) {
            int on = onoff(v);
            if (on < 0 || !*v) {
                char m[200];
                std::snprintf(m, sizeof m, "rq5term: %s: '%%s' is not yes or no", as);
                return fail(err, errlen, m, v);
            }
            if (on) apply(op, *o, "");
            return 0;
        }
        return take(op, v, as, o, err, errlen);
    }
    return -1;
}

int parseopts(int argc, char** argv, startopts* o, char* err, int errlen) {
    *o = startopts();
    err[0] = 0;
    static given args[256];
    int nargs = 0;
    auto keep = [&](const option* op, const char* v, const char* as) {
        if (nargs == 256) return false;
        args[nargs].op = op;
        args[nargs].v = v;
        std::snprintf(args[nargs].as, sizeof args[nargs].as, "%s", as);
        nargs++;
        return true;
    };
    int i = 1;
    // Only the first argument is the switch /L: "/" and "l" in either case,
    // the rest of it not looked at.
    if (argc > 1 && argv[1][0] == '/' && std::tolower((unsigned char)argv[1][1]) == 'l') {
        o->lcd = 1;
        i = 2;
    }
    bool opts = true;
    for (; i < argc; i++) {
        const char* a = argv[i];
        if (opts && !std::strcmp(a, "--")) {
            opts = false;
        } else if (opts && a[0] == '-' && a[1] == '-') {
            const char* name = a + 2;
            const char* eq = std::strchr(name, '=');
            size_t len = eq ? (size_t)(eq - name) : std::strlen(name);
            bool amb;
            const option* op = bylong(name, len, &amb);
            if (!op) return fail(err, errlen, amb ? "rq5term: %s: ambiguous option (see --help)"
                                                  : "rq5term: %s: unknown option (see --help)", a);
            char as[64];
            std::snprintf(as, sizeof as, "--%s", op->name);
            if (op->arg == NOARG) {
                if (eq) return fail(err, errlen, "rq5term: %s: takes no value", as);
                if (!keep(op, "", as)) return fail(err, errlen, "rq5term: %s: too many options", as);
                continue;
            }
            const char* v = eq ? eq + 1 : op->arg == OPTARG ? "" : nullptr;
            if (!v) {
                if (i + 1 >= argc) return fail(err, errlen, "rq5term: %s: needs %s", as, op->accepts);
                v = argv[++i];
            }
            if (!keep(op, v, as)) return fail(err, errlen, "rq5term: %s: too many options", as);
        } else if (opts && a[0] == '-' && a[1]) {
            for (const char* p = a + 1; *p; p++) {
                const option* op = byletter(*p);
                char as[3] = {'-', *p, 0};
                if (!op) return fail(err, errlen, "rq5term: %s: unknown option (see --help)", as);
                if (op->arg == NOARG) {
                    if (!keep(op, "", as)) return fail(err, errlen, "rq5term: %s: too many options", as);
                    continue;
                }
                const char* v = p[1] ? p + 1 : nullptr;
                if (!v) {
                    if (i + 1 >= argc) return fail(err, errlen, "rq5term: %s: needs %s", as, op->accepts);
                    v = argv[++i];
                }
                if (!keep(op, v, as)) return fail(err, errlen, "rq5term: %s: too many options", as);
                break;
            }
        } else if (!o->dev) {
            o->dev = a;
        } else {
            return fail(err, errlen, "rq5term: %s: one DEVICE only (it was %s)", a, o->dev);
        }
    }
    // The files, then the settings, then the command line over them.
    for (int k = 0; k < nargs; k++)
        if (early(*args[k].op))
            if (int r = take(*args[k].op, args[k].v, args[k].as, o, err, errlen)) return r;
    if (int r = cfgread(o, err, errlen)) return r;
    if (int r = cfgapply(o, err, errlen)) return r;
    for (const option& op : options) {
        const char* v = op.env ? std::getenv(op.env) : nullptr;
        if (!v) continue;
        if (op.arg != ARG && offword(v)) continue;
        if (op.arg == NOARG) {
            apply(op, *o, v);
        } else if (int r = take(op, v, op.env, o, err, errlen)) {
            return r;
        }
    }
    for (int k = 0; k < nargs; k++)
        if (!early(*args[k].op))
            if (int r = take(*args[k].op, args[k].v, args[k].as, o, err, errlen)) return r;
    return 0;
}

void usage() {
    std::printf("rq5term %s - serial communication terminal\n\n"
                "usage: rq5term [/L] [OPTIONS] [DEVICE]\n\n"
                "  /L (first)                 the LCD colour set\n"
                "  DEVICE                     COM1's device (wins over RQ5TERM_COM1), or a profile\n",
                RQ5_VERSION);
    for (const option& op : options) {
        char left[48];
        char l[8] = "";
        if (op.letter) std::snprintf(l, sizeof l, "-%c, ", op.letter);
        std::snprintf(left, sizeof left, "%s--%s%s%s%s", l, op.name, !op.value ? "" : op.arg == OPTARG ? "[=" : " ",
                      op.value ? op.value : "", op.value && op.arg == OPTARG ? "]" : "");
        std::printf("  %-26s %s%s%s%s\n", left, op.help, op.env ? " [" : "", op.env ? op.env : "", op.env ? "]" : "");
    }
    std::printf("\nkeys (Alt-H shows them all, F1 there the rest):\n"
                "  Alt-H help   Alt-X end   Alt-P line settings   Alt-S send a file\n"
                "  Alt-R receive a file   Alt-E local echo   Alt-W ANSI or VT\n"
                "  a terminal without Alt: --prefix ^A, then ^A x is Alt-X\n");
    std::printf("\nsettings (environment); an option wins over its setting:\n"
                "  RQ5TERM_COM1 ... RQ5TERM_COM4   device of each port: a serial device\n"
                "                                  (/dev/ttyUSB0), loop, tcp:HOST:PORT,\n"
                "                                  rfc2217:HOST:PORT, modem;\n"
                "                                  empty: no device. Unset: the serial ports\n"
                "                                  found (USB adapters, then UARTs; not the\n"
                "                                  system console)\n"
                "  RQ5TERM_MODEM_NUMBERS           modem: file of lines NUMBER HOST:PORT\n"
                "  RQ5TERM_MODEM_LISTEN            modem: [HOST:]PORT on which calls ring\n"
                "  RQ5TERM_LPT1                    printer: a device, a file, or |command\n"
                "  RQ5TERM_DRIVE_A ... _Z          directory of each drive letter (C: is /)\n"
                "maps (--imap, --omap): crlf (CR becomes LF), crcrlf (CR becomes CR LF),\n"
                "  igncr (CR dropped), lfcr, lfcrlf, ignlf, bsdel (BS becomes DEL), delbs\n\n"
                "profiles (--config FILE reads only FILE), the files read:\n");
    cfgfiles();
    std::printf("\nports now:\n");
    for (int i = 0; i < 4; i++) {
        const char* d = pc_portdev(i);
        std::printf("  COM%d  %s\n", i + 1, *d ? d : "(none)");
    }
}

void listports() {
    pc_serialport p[32];
    int n = pc_serialports(p, 32);
    if (n == 0) std::printf("no serial ports found\n");
    for (int i = 0; i < n; i++) {
        std::printf("%-14s %-12s", p[i].dev, p[i].driver[0] ? p[i].driver : "-");
        if (p[i].holder) std::printf(" in use by PID %ld", p[i].holder);
        std::printf("%s%s\n", p[i].id[0] ? "  " : "", p[i].id);
    }
}
