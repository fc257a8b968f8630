// line_modem.cpp - "modem": a Hayes modem in front of TCP, as telnet
// boards and device servers are reached with.
//
// The terminal talks to it as to a modem on a serial line: AT commands
// with echo and result codes, dialing, answering, hanging up, the "+++"
// escape with its guard times. A number of the form HOST:PORT dials that
// address; other numbers are looked up in the file RQ5TERM_MODEM_NUMBERS,
// one "NUMBER HOST:PORT" a line ('#' begins a comment), where numbers match
// when their letters and digits do ("0815-42" is 081542). With
// RQ5TERM_MODEM_LISTEN=PORT (on loopback) or HOST:PORT, calls coming in on
// that port ring: RING, S1 counting, answered by ATA or after S0 rings.
// The carrier is on while a call stands; dropping DTR hangs up.
//
// Commands: A D E H I L M O Q S V X Z &C &D &F &K &S &V &W, +GMI +GMM +GMR,
// and A/ for the last command again. With X1 and above CONNECT carries the
// line's speed; X0, the plain CONNECT, is the power-on state that scripts
// written for this modem wait for. Dial results come no sooner than a modem's handshake
// would take, so that a terminal waiting for the line to fall quiet after
// its command does not take the result for the command's echo.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tcpline.h"

namespace rq5 {

namespace {

using ms = std::chrono::milliseconds;

const ms handshake(2000);     // from dialing or answering to CONNECT
const ms ringevery(6000);
const ms ringlength(2000);    // RI is on this long with each ring

// Result codes with their numbers.
enum { RC_OK = 0, RC_CONNECT = 1, RC_RING = 2, RC_NOCARRIER = 3, RC_ERROR = 4, RC_BUSY = 7, RC_NOANSWER = 8 };
const char* const words[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "", "", "BUSY", "NO ANSWER"};

// No call; a call being dialled (or its failure not yet told); connected,
// before CONNECT; online; in command mode with the call standing.
enum { IDLE, DIALING, HANDSHAKE, ONLINE, COMMAND };

const int sdefault[13] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

struct modem {
    int s[256];
    bool echo, verbose, quiet;
    int x;                        // the result code set, X0 ... X4
    int state = IDLE;
    bool dtr = false;
    // The command line: 0 waiting for "A", 1 after it, 2 after "AT".
    int prefix = 0;
    std::string line, last;
    bool toolong = false;
    // A call being made or answered.
    tl_time resultat{};           // its result is not told before this
    tl_time giveup = tl_time::max();
    int result = -1;              // a failure waiting for resultat
    // The escape: escape characters after a guard time, taken at escat.
    tl_time lastin{};
    int plus = 0;
    tl_time escat = tl_time::max();
    // A call that rings.
    tl_time nextring = tl_time::max(), rioff = tl_time::max();
    bool ri = false;
    // A call lost from the far side counts as the line gone until then, so
    // that a transfer on it ends at once; the modem itself stays.
    tl_time backat = tl_time::max();
};

modem* of(tcpline* t) { return (modem*)t->user; }

// The modem status lines; a change comes before the result that tells it.
void lines(tcpline* t, modem* m) {
    bool dcd = m->state == ONLINE || m->state == COMMAND;
    tl_setmsr(t, 0x30 | (dcd ? 0x80 : 0) | (m->ri ? 0x40 : 0));
}

void reset(modem* m) {
    std::memset(m->s, 0, sizeof m->s);
    std::memcpy(m->s, sdefault, sizeof sdefault);
    m->echo = m->verbose = true;
    m->quiet = false;
    m->x = 0;
}

void say(tcpline* t, modem* m, int code) {
    if (m->quiet) return;
    std::string cr(1, (char)m->s[3]), lf(1, (char)m->s[4]);
    std::string w = words[code];
    if (code == RC_CONNECT && m->x >= 1) w += " " + std::to_string(t->speed);
    if (m->verbose) tl_toterm(t, cr + lf + w + cr + lf);
    else tl_toterm(t, std::to_string(code) + cr);
}

// Information text, as the answer to S? stands: before the result code.
void inform(tcpline* t, const std::string& s) { tl_toterm(t, "\r\n" + s + "\r\n"); }

// AT&V: the active profile, as a Hayes modem lists it.
void profile(tcpline* t, modem* m) {
    char b[160];
    std::snprintf(b, sizeof b, "ACTIVE PROFILE:\r\nE%d Q%d V%d X%d", m->echo, m->quiet, m->verbose, m->x);
    std::string s = b;
    for (int n = 0; n < 13; n++) {
        std::snprintf(b, sizeof b, "%sS%02d:%03d", n % 8 ? " " : "\r\n", n, m->s[n]);
        s += b;
    }
    inform(t, s);
}

// The identification of ATI n; null for a number it has none for.
const char* identity(int n) {
    switch (n) {
    case 0: return "RQ5TCP";                        // the product code
    case 1: return "000";                           // the ROM's checksum
    case 2: return "";                              // the ROM's test: OK alone
    case 3: return "rq5term TCP modem " RQ5_VERSION;
    default: return nullptr;
    }
}

// The extended commands of V.250 that name the modem (+GMI, +GMM, +GMR,
// each also with "=?"): the length taken, 0 for another.
size_t extended(tcpline* t, const std::string& c, size_t i) {
    static const char* const names[][2] = {
        {"GMI", "rq5term"}, {"GMM", "rq5term TCP modem"}, {"GMR", RQ5_VERSION}};
    for (auto& n : names) {
        size_t k = 0;
        while (k < 3 && i + k < c.size() && std::toupper((unsigned char)c[i + k]) == n[0][k]) k++;
        if (k < 3) continue;
        if (c.compare(i + 3, 2, "=?") == 0) return 5;
        inform(t, n[1]);
        return 3;
    }
    return 0;
}

void settimer(tcpline* t, modem* m) {
    tl_time d = std::min({m->escat, m->nextring, m->rioff, m->backat});
    if (m->state == HANDSHAKE || m->result >= 0) d = std::min(d, m->resultat);
    if (m->state == DIALING && m->result < 0) d = std::min(d, m->giveup);
    t->due = d;
}

void stopringing(modem* m) {
    m->nextring = m->rioff = tl_time::max();
    m->ri = false;
    m->s[1] = 0;
}

// Ends the call, or the attempt; the caller tells the result.
void hangup(tcpline* t, modem* m) {
    tl_hangup(t);
    m->state = IDLE;
    m->result = -1;
    m->plus = 0;
    m->escat = tl_time::max();
    lines(t, m);
}

// The letters and digits of a number, in capitals.
std::string key(const std::string& s) {
    std::string k;
    for (unsigned char c : s)
        if (std::isalnum(c) || c == '*' || c == '#') k += (char)std::toupper(c);
    return k;
}

// The address a number dials; "" when it has none.
std::string lookup(const std::string& number) {
    if (number.find(':') != std::string::npos) return number;
    const char* file = std::getenv("RQ5TERM_MODEM_NUMBERS");
    std::string want = key(number);
    if (!file || !*file || want.empty()) return "";
    std::ifstream f(file);
    std::string l;
    while (std::getline(f, l)) {
        size_t a = l.find_first_not_of(" \t\r");
        if (a == std::string::npos || l[a] == '#') continue;
        size_t b = l.find_first_of(" \t", a);
        if (b == std::string::npos) continue;
        size_t c = l.find_first_not_of(" \t", b);
        if (c == std::string::npos) continue;
        size_t d = l.find_first_of(" \t\r", c);
        if (key(l.substr(a, b - a)) == want) return l.substr(c, d == std::string::npos ? d : d - c);
    }
    return "";
}

void dial(tcpline* t, modem* m, const std::string& rest) {
    std::string number;
    for (char c : rest)
        if (c != ' ') number += c;
    if (!number.empty() && std::strchr("TtPp", number[0])) number.erase(0, 1);
    while (!number.empty() && number.back() == ';') number.pop_back();
    tl_time now = tl_clock::now();
    m->state = DIALING;
    m->resultat = now + handshake;
    m->giveup = now + std::chrono::seconds(m->s[7] ? m->s[7] : 1);
    std::string addr = lookup(number);
    if (addr.empty() || tl_dial(t, addr) != 0) m->result = RC_NOCARRIER;
}

void answer(tcpline* t, modem* m) {
    if (t->cfd < 0) {
        say(t, m, RC_NOCARRIER);
        return;
    }
    tl_answer(t);
    stopringing(m);
    m->state = HANDSHAKE;
    m->resultat = tl_clock::now() + handshake;
}

void ring(tcpline* t, modem* m) {
    tl_time now = tl_clock::now();
    m->s[1] = std::min(m->s[1] + 1, 255);
    say(t, m, RC_RING);
    m->ri = true;
    m->rioff = now + ringlength;
    m->nextring = now + ringevery;
    if (m->s[0] > 0 && m->s[1] >= m->s[0]) answer(t, m);
}

// A number after a command letter; `def` when there is none.
int num(const std::string& c, size_t* i, int def) {
    if (*i >= c.size() || !std::isdigit((unsigned char)c[*i])) return def;
    int v = 0;
    while (*i < c.size() && std::isdigit((unsigned char)c[*i])) v = std::min(v * 10 + (c[(*i)++] - '0'), 1000);
    return v;
}

// Runs the command line after "AT".
void run(tcpline* t, modem* m, const std::string& c) {
    bool call = m->state != IDLE;
    size_t i = 0;
    while (i < c.size()) {
        int op = std::toupper((unsigned char)c[i++]);
        int v;
        switch (op) {
        case ' ': continue;
        case 'A': answer(t, m); return;
        case 'D': dial(t, m, c.substr(i)); return;
        case 'E':
        case 'V':
        case 'Q':
            if ((v = num(c, &i, 0)) > 1) break;
            (op == 'E' ? m->echo : op == 'V' ? m->verbose : m->quiet) = v;
            continue;
        case 'H':
            if ((v = num(c, &i, 0)) > 1) break;
            if (v == 0 && call) hangup(t, m);
            continue;
        case 'O':
            num(c, &i, 0);
            if (m->state != COMMAND) {
                say(t, m, RC_NOCARRIER);
                return;
            }
            m->state = ONLINE;
            t->reading = true;
            m->lastin = tl_clock::now();
            lines(t, m);
            say(t, m, RC_CONNECT);
            return;
        case 'Z':
            num(c, &i, 0);
            if (call) hangup(t, m);
            reset(m);
            continue;
        case 'S': {
            int n = num(c, &i, -1);
            if (n < 0 || n > 255 || i >= c.size()) break;
            if (c[i] == '?') {
                i++;
                char b[16];
                std::snprintf(b, sizeof b, "\r\n%03d\r\n", m->s[n]);
                tl_toterm(t, b);
                continue;
            }
            if (c[i++] != '=' || (v = num(c, &i, -1)) < 0 || v > 255) break;
            m->s[n] = v;
            continue;
        }
        case 'L':
        case 'M':
            num(c, &i, 0);
            continue;
        case 'X':
            if ((v = num(c, &i, 0)) > 4) break;
            m->x = v;
            continue;
        case 'I': {
            const char* s = identity(num(c, &i, 0));
            if (!s) break;
            if (*s) inform(t, s);
            continue;
        }
        case '+': {
            size_t k = extended(t, c, i);
            if (!k) break;
            i += k;
            if (i < c.size() && c[i] == ';') i++;
            continue;
        }
        case '&':
            if (i >= c.size()) break;
            op = std::toupper((unsigned char)c[i++]);
            if (!std::strchr("CDFKSVW", op)) break;
            num(c, &i, 0);
            if (op == 'F') reset(m);
            if (op == 'V') profile(t, m);
            continue;
        default: break;
        }
        say(t, m, RC_ERROR);
        return;
    }
    say(t, m, RC_OK);
}

// A character typed in command mode.
void command(tcpline* t, modem* m, unsigned char ch) {
    if (m->echo) tl_toterm(t, std::string(1, (char)ch));
    int up = std::toupper(ch);
    if (m->prefix == 0) {
        if (up == 'A') m->prefix = 1;
        return;
    }
    if (m->prefix == 1) {
        m->prefix = up == 'A' ? 1 : 0;
        if (up == 'T') {
            m->prefix = 2;
            m->line.clear();
            m->toolong = false;
        } else if (ch == '/') {
            run(t, m, m->last);
        }
        return;
    }
    if (ch == m->s[3]) {
        m->prefix = 0;
        if (m->toolong) {
            say(t, m, RC_ERROR);
            return;
        }
        m->last = m->line;
        run(t, m, m->line);
    } else if (ch == m->s[5]) {
        if (!m->line.empty()) m->line.pop_back();
    } else if (ch >= 32 && ch != 127) {
        if (m->line.size() < 255) m->line += (char)ch;
        else m->toolong = true;
    }
}

// Data for the far end, watched for the escape: a guard time of silence,
// three escape characters each within a guard time of the one before, and
// a guard time of silence again (the timer takes it from there).
void online(tcpline* t, modem* m, const std::string& b, tl_time at) {
    ms guard(m->s[12] * 20);
    tl_time prev = m->lastin;
    for (unsigned char c : b) {
        bool esc = m->s[2] <= 127 && c == m->s[2];
        if (esc && m->plus == 0 && at - prev >= guard) m->plus = 1;
        else if (esc && m->plus > 0 && m->plus < 3 && at - prev <= guard) m->plus++;
        else m->plus = 0;
        prev = at;
    }
    m->escat = m->plus == 3 ? at + guard : tl_time::max();
    tl_tonet(t, b);
}

void minput(tcpline* t, const std::string& b, tl_time at) {
    modem* m = of(t);
    for (size_t i = 0; i < b.size(); i++) {
        if (m->state == ONLINE) {
            online(t, m, b.substr(i), at);
            break;
        }
        if (m->state == DIALING || m->state == HANDSHAKE) {
            // Any key ends a call that is not yet made.
            hangup(t, m);
            say(t, m, RC_NOCARRIER);
            continue;
        }
        command(t, m, (unsigned char)b[i]);
    }
    m->lastin = at;
    lines(t, m);
    settimer(t, m);
}

void timer(tcpline* t, modem* m) {
    tl_time now = tl_clock::now();
    if (m->result >= 0 && m->resultat <= now) {
        int r = m->result;
        hangup(t, m);
        say(t, m, r);
    } else if (m->state == HANDSHAKE && m->resultat <= now) {
        m->state = ONLINE;
        t->reading = true;
        m->lastin = now;
        lines(t, m);
        say(t, m, RC_CONNECT);
    } else if (m->state == DIALING && m->result < 0 && m->giveup <= now) {
        hangup(t, m);
        say(t, m, RC_NOANSWER);
    }
    if (m->escat <= now) {
        m->escat = tl_time::max();
        m->plus = 0;
        if (m->state == ONLINE) {
            m->state = COMMAND;
            t->reading = false;
            say(t, m, RC_OK);
        }
    }
    if (m->rioff <= now) {
        m->rioff = tl_time::max();
        m->ri = false;
    }
    if (m->backat <= now) {
        m->backat = tl_time::max();
        uart_gone(t->port, false, true);
    }
    if (m->nextring <= now) {
        if (t->cfd >= 0) ring(t, m);
        else stopringing(m);
    }
}

void mevent(tcpline* t, int ev) {
    modem* m = of(t);
    switch (ev) {
    case TL_DTR: {
        bool on = t->mcr & 0x01;
        if (!on && m->dtr) {
            if (m->state != IDLE) {
                hangup(t, m);
                say(t, m, RC_NOCARRIER);
            }
            if (t->cfd >= 0) {
                tl_reject(t);
                stopringing(m);
            }
        }
        m->dtr = on;
        break;
    }
    case TL_TIMER: timer(t, m); break;
    case TL_CONNECTED:
        if (m->state == DIALING) m->state = HANDSHAKE;
        break;
    case TL_FAILED:
        if (m->state == DIALING) m->result = t->err == ECONNREFUSED ? RC_BUSY : RC_NOCARRIER;
        break;
    case TL_CLOSED:
        if (m->state == HANDSHAKE) {   // told when CONNECT would have come
            m->state = DIALING;
            m->result = RC_NOCARRIER;
            break;
        }
        hangup(t, m);
        say(t, m, RC_NOCARRIER);   // which tells the loss
        uart_gone(t->port, true, true);
        m->backat = tl_clock::now() + ms(1000);
        break;
    case TL_CALL:
        if (m->state != IDLE || !m->dtr) {
            tl_reject(t);
            break;
        }
        m->s[1] = 0;
        ring(t, m);
        break;
    case TL_CALLGONE: stopringing(m); break;
    }
    lines(t, m);
    settimer(t, m);
}

void mend(tcpline* t) { delete of(t); }

const tl_ctl modemctl = {minput, mevent, mend};

int msetup(tcpline* t, char* err, int errlen) {
    t->msr = 0x30;   // DSR, CTS: the modem is on
    const char* l = std::getenv("RQ5TERM_MODEM_LISTEN");
    return l && *l ? tl_listen(t, l, err, errlen) : 0;
}

int mopen(int port, const char*, char* err, int errlen) {
    modem* m = new modem;
    reset(m);
    return tl_open(port, &modemctl, m, err, errlen, msetup);
}

}  // namespace

extern const lineops line_modem = {"modem", mopen, tl_close, tl_getline, tl_setline, tl_setmcr, tl_msr, tl_write, tl_resume, nullptr};

}  // namespace rq5
