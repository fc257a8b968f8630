// telnet.cpp - telnet with com port control (telnet.h).
//
// Options are negotiated so that neither side loops (RFC 1143 in short): a
// side answers only a request that changes an option's state, and an answer
// to its own request is taken without a reply. An option refused once is
// not refused again: the request repeated changes nothing. This side wants BINARY and
// SUPPRESS-GO-AHEAD both ways and offers COM-PORT-OPTION; it refuses every
// other option, the server's ECHO too, since the far end is a device.
#include "telnet.h"

#include <cstring>

namespace rq5 {

namespace {

// Parser states.
enum { S_DATA, S_IAC, S_OPT, S_SB, S_SBDATA, S_SBIAC };

const size_t sbcap = 64;   // longer sub-negotiations are cut: none of ours is

const char* const parities[] = {"?", "none", "odd", "even", "mark", "space"};

void cmd(telnet* t, uint8_t verb, uint8_t opt) {
    t->net += (char)TN_IAC;
    t->net += (char)verb;
    t->net += (char)opt;
}

// A com port control command with its value, IAC doubled inside.
void cp(telnet* t, uint8_t c, const uint8_t* v, size_t n) {
    t->net += (char)TN_IAC;
    t->net += (char)TN_SB;
    t->net += (char)TN_COMPORT;
    t->net += (char)c;
    for (size_t i = 0; i < n; i++) {
        t->net += (char)v[i];
        if (v[i] == TN_IAC) t->net += (char)TN_IAC;
    }
    t->net += (char)TN_IAC;
    t->net += (char)TN_SE;
}

void cp1(telnet* t, uint8_t c, uint8_t v) { cp(t, c, &v, 1); }

bool wanted(uint8_t opt, const telnet* t, bool ours) {
    if (opt == TN_BINARY || opt == TN_SGA) return true;
    return ours && opt == TN_COMPORT && t->portcontrol;
}

int datasize(int lcr) { return 5 + (lcr & 3); }
// SET-PARITY: 1 none, 2 odd, 3 even, 4 mark, 5 space.
int parity(int lcr) {
    if (!(lcr & 0x08)) return 1;
    if (lcr & 0x20) return (lcr & 0x10) ? 5 : 4;
    return (lcr & 0x10) ? 3 : 2;
}
// SET-STOPSIZE: 1 one, 2 two, 3 one and a half (two with five data bits).
int stopsize(int lcr) {
    if (!(lcr & 0x04)) return 1;
    return (lcr & 3) == 0 ? 3 : 2;
}
const char* stopname(int v) { return v == 1 ? "1" : v == 2 ? "2" : v == 3 ? "1.5" : "?"; }

// The settings whose answers are held against their requests.
enum { K_SPEED, K_SIZE, K_PARITY, K_STOP, K_FLOW, K_BREAK, K_DTR, K_RTS };

// A request of setting k for value v: sent, and waiting for its answer.
void ask(telnet* t, int k, uint8_t c, long v) {
    if (k == K_SPEED) {
        uint32_t s = (uint32_t)v;
        uint8_t b[4] = {(uint8_t)(s >> 24), (uint8_t)(s >> 16), (uint8_t)(s >> 8), (uint8_t)s};
        cp(t, c, b, 4);
    } else {
        cp1(t, c, (uint8_t)v);
    }
    if (t->npend[k] == 4) {   // a server that does not answer: the oldest goes
        std::memmove(t->pend[k], t->pend[k] + 1, 3 * sizeof(long));
        t->npend[k]--;
    }
    t->pend[k][t->npend[k]++] = v;
}

std::string refusal(int k, long got, long asked) {
    std::string g = std::to_string(got), a = std::to_string(asked);
    switch (k) {
    case K_SPEED: return "the server set " + g + " bps, not " + a;
    case K_SIZE: return "the server set " + g + " data bits, not " + a;
    case K_PARITY:
        return std::string("the server set parity ") + parities[got >= 1 && got <= 5 ? got : 0] + ", not " +
               parities[asked >= 1 && asked <= 5 ? asked : 0];
    case K_STOP: return std::string("the server set ") + stopname((int)got) + " stop bits, not " + stopname((int)asked);
    case K_FLOW: return got == TN_FLOWNONE ? "the server refuses the flow control" : "the server changed the flow control";
    case K_DTR: return got == 8 ? "the server keeps DTR on" : "the server keeps DTR off";
    default: return got == 11 ? "the server keeps RTS on" : "the server keeps RTS off";
    }
}

// The server's answer for setting k: held against the oldest request not
// yet answered; a difference is told once for each value. An answer that
// no request waits for is dropped, and so is a break's answer of the other
// value: servers answer a break's end with its start.
void answered(telnet* t, int k, long got) {
    if (t->cpc != CPC_ON || t->npend[k] == 0) return;
    long asked = t->pend[k][0];
    std::memmove(t->pend[k], t->pend[k] + 1, 3 * sizeof(long));
    t->npend[k]--;
    if (k == K_BREAK || got == asked || got == t->told[k]) return;
    t->told[k] = got;
    t->said.push_back(refusal(k, got, asked));
}

// The settings that differ from what the server was last asked for.
void sendline(telnet* t, bool all) {
    if (t->cpc != CPC_ON) return;
    if (all || t->speed != t->askspeed) ask(t, K_SPEED, CP_BAUDRATE, t->speed);
    t->askspeed = t->speed;
    int old = all ? -1 : t->asklcr;
    if (old < 0 || datasize(old) != datasize(t->lcr)) ask(t, K_SIZE, CP_DATASIZE, datasize(t->lcr));
    if (old < 0 || parity(old) != parity(t->lcr)) ask(t, K_PARITY, CP_PARITY, parity(t->lcr));
    if (old < 0 || stopsize(old) != stopsize(t->lcr)) ask(t, K_STOP, CP_STOPSIZE, stopsize(t->lcr));
    if (old < 0 ? (t->lcr & 0x40) : ((old ^ t->lcr) & 0x40)) ask(t, K_BREAK, CP_CONTROL, (t->lcr & 0x40) ? 5 : 6);
    t->asklcr = t->lcr;
}

void sendcontrol(telnet* t, bool all) {
    if (t->cpc != CPC_ON) return;
    if (all || t->flow != t->askflow) ask(t, K_FLOW, CP_CONTROL, t->flow);
    int old = all ? -1 : t->askmcr;
    if (old < 0 || ((old ^ t->mcr) & 1)) ask(t, K_DTR, CP_CONTROL, (t->mcr & 1) ? 8 : 9);
    if (old < 0 || ((old ^ t->mcr) & 2)) ask(t, K_RTS, CP_CONTROL, (t->mcr & 2) ? 11 : 12);
    t->askflow = t->flow;
    t->askmcr = t->mcr;
}

// The server takes port control: the whole port goes over, and the state
// notifications that the terminal needs are asked for.
void portcontrol(telnet* t) {
    t->cpc = CPC_ON;
    sendline(t, true);
    sendcontrol(t, true);
    cp1(t, CP_LINEMASK, 0x1E);    // break and the errors, not every byte's data ready
    cp1(t, CP_MODEMMASK, 0xFF);
}

void noportcontrol(telnet* t, const char* why) {
    if (t->cpc == CPC_NONE) return;
    t->cpc = CPC_NONE;
    t->said.push_back(std::string(why) + ": a plain telnet line, the port's settings stay the server's");
}

void negotiate(telnet* t, uint8_t verb, uint8_t opt) {
    bool mine = verb == TN_DO || verb == TN_DONT;   // about this side's option
    bool on = verb == TN_DO || verb == TN_WILL;
    uint8_t& s = mine ? t->us[opt] : t->him[opt];
    uint8_t yes = mine ? TN_WILL : TN_DO, no = mine ? TN_WONT : TN_DONT;
    if (on) {
        if (s == TN_YES) return;
        if (!wanted(opt, t, mine)) {
            bool& refused = mine ? t->usno[opt] : t->himno[opt];
            if (!refused) cmd(t, no, opt);
            refused = true;
            return;
        }
        if (s == TN_NO) cmd(t, yes, opt);
        s = TN_YES;
        if (mine && opt == TN_COMPORT) portcontrol(t);
        return;
    }
    if (s == TN_NO) return;
    if (s == TN_YES) cmd(t, no, opt);
    s = TN_NO;
    if (mine && opt == TN_COMPORT) noportcontrol(t, "the server refuses port control");
}

void answer(telnet* t, uint8_t c, const uint8_t* v, size_t n) {
    if (c == CP_SUSPEND || c == CP_RESUME) {
        t->suspended = c == CP_SUSPEND;
        return;
    }
    if (n < 1) return;
    switch (c) {
    case CP_BAUDRATE:
        if (n >= 4) answered(t, K_SPEED, (long)((uint32_t)v[0] << 24 | (uint32_t)v[1] << 16 | (uint32_t)v[2] << 8 | v[3]));
        break;
    case CP_DATASIZE: answered(t, K_SIZE, v[0]); break;
    case CP_PARITY: answered(t, K_PARITY, v[0]); break;
    case CP_STOPSIZE: answered(t, K_STOP, v[0]); break;
    case CP_CONTROL:
        if (v[0] >= 1 && v[0] <= 3) answered(t, K_FLOW, v[0]);
        else if (v[0] == 5 || v[0] == 6) answered(t, K_BREAK, v[0]);
        else if (v[0] == 8 || v[0] == 9) answered(t, K_DTR, v[0]);
        else if (v[0] == 11 || v[0] == 12) answered(t, K_RTS, v[0]);
        break;
    case CP_LINESTATE:
        if (!(v[0] & 0x1E)) break;
        if (t->errs.empty() || t->errs.back().at != t->data.size()) t->errs.push_back({t->data.size(), 0});
        t->errs.back().bits |= v[0] & 0x1E;
        break;
    case CP_MODEMSTATE: t->msr = v[0] & 0xF0; break;
    default: break;
    }
}

void subneg(telnet* t) {
    if (t->sb.size() < 2 || (uint8_t)t->sb[0] != TN_COMPORT) return;
    uint8_t c = (uint8_t)t->sb[1];
    const uint8_t* v = (const uint8_t*)t->sb.data() + 2;
    size_t n = t->sb.size() - 2;
    if (c == CP_SIGNATURE && n == 0 && t->us[TN_COMPORT] == TN_YES) {
        static const uint8_t sig[] = "rq5term";
        cp(t, CP_SIGNATURE + CP_REPLY, sig, sizeof sig - 1);
        return;
    }
    // A notification may come before the answer to our WILL.
    if (c >= CP_REPLY && t->cpc != CPC_NONE) answer(t, (uint8_t)(c - CP_REPLY), v, n);
}

// Text for the terminal from p to e, with no IAC inside.
void text(telnet* t, const uint8_t* p, const uint8_t* e) {
    if (t->him[TN_BINARY] == TN_YES) {
        t->data.append((const char*)p, (size_t)(e - p));
        return;
    }
    // Text mode: CR NUL is a CR alone.
    for (; p < e; p++) {
        bool nul = *p == 0 && t->cr;
        t->cr = *p == '\r';
        if (!nul) t->data += (char)*p;
    }
}

}  // namespace

void tn_start(telnet* t, long long now) {
    telnet fresh;
    fresh.speed = t->speed;
    fresh.lcr = t->lcr;
    fresh.mcr = t->mcr;
    fresh.flow = t->flow;
    fresh.portcontrol = t->portcontrol;
    *t = fresh;
    for (uint8_t o : {TN_BINARY, TN_SGA}) {
        cmd(t, TN_WILL, o);
        t->us[o] = TN_ASKED;
        cmd(t, TN_DO, o);
        t->him[o] = TN_ASKED;
    }
    if (t->portcontrol) {
        cmd(t, TN_WILL, TN_COMPORT);
        t->us[TN_COMPORT] = TN_ASKED;
        t->cpc = CPC_ASKED;
        t->askedat = now;
    }
}

void tn_input(telnet* t, const uint8_t* p, size_t n) {
    const uint8_t* e = p + n;
    while (p < e) {
        uint8_t b = *p;
        switch (t->st) {
        case S_DATA: {
            const uint8_t* q = (const uint8_t*)std::memchr(p, TN_IAC, (size_t)(e - p));
            text(t, p, q ? q : e);
            if (!q) return;
            p = q + 1;
            t->st = S_IAC;
            continue;
        }
        case S_IAC:
            if (b == TN_IAC) {
                const uint8_t ff = TN_IAC;
                text(t, &ff, &ff + 1);
                t->st = S_DATA;
            } else if (b >= TN_WILL) {
                t->cmd = b;
                t->st = S_OPT;
            } else if (b == TN_SB) {
                t->st = S_SB;
            } else {
                t->st = S_DATA;   // NOP, GA, DM and the rest: nothing to do on a data line
            }
            break;
        case S_OPT:
            negotiate(t, t->cmd, b);
            t->st = S_DATA;
            break;
        case S_SB:
            t->sb.assign(1, (char)b);
            t->st = S_SBDATA;
            break;
        case S_SBDATA:
            if (b == TN_IAC) t->st = S_SBIAC;
            else if (t->sb.size() < sbcap) t->sb += (char)b;
            break;
        case S_SBIAC:
            if (b == TN_IAC) {
                if (t->sb.size() < sbcap) t->sb += (char)b;
                t->st = S_SBDATA;
                break;
            }
            subneg(t);
            // IAC SE ends it; any other command ends it as well and is taken.
            t->st = S_IAC;
            if (b == TN_SE) t->st = S_DATA;
            else continue;
            break;
        }
        p++;
    }
}

void tn_send(telnet* t, const uint8_t* p, size_t n) {
    bool binary = t->us[TN_BINARY] == TN_YES;
    const uint8_t* e = p + n;
    while (p < e) {
        const uint8_t* q = p;
        while (q < e && *q != TN_IAC && (binary || *q != '\r')) q++;
        t->net.append((const char*)p, (size_t)(q - p));
        if (q == e) return;
        t->net += (char)*q;
        // IAC is doubled; in text mode a CR goes as CR NUL unless LF follows.
        if (*q == TN_IAC) t->net += (char)TN_IAC;
        else if (q + 1 == e || q[1] != '\n') t->net += '\0';
        p = q + 1;
    }
}

void tn_setline(telnet* t, long speed, int lcr) {
    if (speed > 0) t->speed = speed;
    t->lcr = lcr;
    sendline(t, false);
}

void tn_setmcr(telnet* t, int mcr) {
    t->mcr = mcr & 3;
    sendcontrol(t, false);
}

void tn_setflow(telnet* t, int flow) {
    t->flow = flow;
    sendcontrol(t, false);
}

void tn_purge(telnet* t, int which) {
    if (t->cpc == CPC_ON && which >= 1 && which <= 3) cp1(t, CP_PURGE, (uint8_t)which);
}

long long tn_due(const telnet* t) { return t->cpc == CPC_ASKED ? t->askedat + tn_answerwait : -1; }

void tn_tick(telnet* t, long long now) {
    if (t->cpc == CPC_ASKED && now >= t->askedat + tn_answerwait) {
        noportcontrol(t, "no answer to port control");
        t->us[TN_COMPORT] = TN_NO;
    }
}

}  // namespace rq5
