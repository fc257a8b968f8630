// tcp_connect.cpp - connection control over a TCP line: the link that
// dials one address and keeps itself connected (tcpline.h), and the direct
// line "tcp:HOST:PORT", a cable to a TCP endpoint such as a serial device
// server in raw mode. Raising DTR connects, dropping it disconnects; the
// carrier is on while the connection stands. While DTR is on and the
// server cannot be reached, or after it closed, the line tries again,
// waiting longer each time up to a few seconds. Each change is told where
// the port messages appear; bytes sent while the line is down are dropped
// and told.
#include <algorithm>
#include <cstring>

#include "pc.h"
#include "tcpline.h"

namespace rq5 {

namespace {

struct direct {
    tl_link k;
    bool dtr = false;
};

void dinput(tcpline* t, const std::string& b, tl_time) {
    direct* d = (direct*)t->user;
    if (tl_linksend(t, &d->k)) tl_tonet(t, b);
}

void devent(tcpline* t, int ev) {
    direct* d = (direct*)t->user;
    if (ev == TL_DTR) {
        bool on = t->mcr & 0x01;
        if (on && !d->dtr) tl_linkon(t, &d->k);
        if (!on && d->dtr) tl_linkoff(t, &d->k);
        d->dtr = on;
    }
    tl_linkevent(t, &d->k, ev);
    if (ev == TL_CONNECTED) {
        t->reading = true;
        tl_setmsr(t, 0xB0);   // DCD, DSR, CTS
    }
    if (ev == TL_CLOSED || ev == TL_DTR) tl_setmsr(t, tl_linkup(&d->k) ? 0xB0 : 0);
    t->due = d->k.at;
}

void dend(tcpline* t) { delete (direct*)t->user; }

const tl_ctl directctl = {dinput, devent, dend};

int dopen(int port, const char* dev, char* err, int errlen) {
    std::string addr = std::strncmp(dev, "tcp:", 4) == 0 ? dev + 4 : dev;
    if (tl_addrok(addr, err, errlen) != 0) return -1;
    direct* d = new direct;
    d->k.dev = dev;
    d->k.addr = addr;
    return tl_open(port, &directctl, d, err, errlen);
}

}  // namespace

// ---- tcpline.h ----

namespace {

const std::chrono::milliseconds firstretry(250), lastretry(3000);

void linkstate(tcpline* t, tl_link* k, int state, const std::string& text) {
    k->state = state;
    k->refused = false;
    if (!text.empty()) tl_tell(t, k->dev, text);
}

void linkretry(tl_link* k) {
    k->at = tl_clock::now() + k->backoff;
    k->backoff = std::min(k->backoff * 2, lastretry);
}

}  // namespace

void tl_linkon(tcpline* t, tl_link* k) {
    if (k->state != TK_DOWN) return;
    k->backoff = firstretry;
    linkstate(t, k, TK_CONNECTING, "connecting");
    tl_dial(t, k->addr);
}

void tl_linkoff(tcpline* t, tl_link* k) {
    tl_hangup(t);
    k->at = tl_time::max();
    linkstate(t, k, TK_DOWN, "");
    uart_gone(t->port, false, true);   // down on purpose
}

void tl_linkevent(tcpline* t, tl_link* k, int ev) {
    if (k->state == TK_DOWN) return;
    switch (ev) {
    case TL_CONNECTED:
        k->backoff = firstretry;
        linkstate(t, k, TK_UP, "connected");
        uart_gone(t->port, false, true);
        break;
    case TL_FAILED:
        tl_hangup(t);
        if (k->state == TK_CONNECTING) linkstate(t, k, TK_RETRYING, t->why + "; trying again");
        linkretry(k);
        uart_gone(t->port, true, true);
        break;
    case TL_CLOSED:
        tl_hangup(t);
        linkstate(t, k, TK_CONNECTING, (t->dropped.empty() ? "connection lost" : t->dropped) + "; connecting");
        t->dropped.clear();
        linkretry(k);
        uart_gone(t->port, true, true);
        break;
    case TL_TIMER:
        if (k->at <= tl_clock::now() && t->fd < 0 && !t->lookup) {
            k->at = tl_time::max();
            tl_dial(t, k->addr);
        }
        break;
    }
}

bool tl_linkup(const tl_link* k) { return k->state == TK_UP; }

bool tl_linksend(tcpline* t, tl_link* k) {
    if (k->state == TK_UP) return true;
    if (!k->refused && k->state != TK_DOWN) {   // down on purpose: a cable that is not there
        k->refused = true;
        tl_tell(t, k->dev, "not connected: typed bytes not sent");
    }
    return false;
}

void tl_tell(tcpline* t, const std::string& dev, const std::string& text) {
    uart_tell(t->port, ("COM" + std::to_string(t->port + 1) + " " + dev + ": " + text).c_str());
}

extern const lineops line_tcp = {"tcp",    dopen,    tl_close,  tl_getline, tl_setline, tl_setmcr,
                                 tl_msr,   tl_write, tl_resume, nullptr,    tl_purge};

}  // namespace rq5
