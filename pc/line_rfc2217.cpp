// line_rfc2217.cpp - "rfc2217:HOST:PORT": a serial port on a device server
// (ser2net with telnet(rfc2217), and the boxes that speak the same), over
// telnet with com port control (telnet.h).
//
// The connection is made when the port opens and kept up (tl_link), DTR or
// not: DTR and RTS, the speed, the format, the break and the flow control
// go to the remote port as the terminal sets them, and its modem lines and
// line errors come back as this port's. A cleared receive queue asks the
// server to drop what it received and has not sent yet. A server without
// port control is a plain binary telnet line.
#include <cstring>

#include "tcpline.h"
#include "telnet.h"

namespace rq5 {

namespace {

struct remote {
    tl_link k;
    telnet tn;
};

long long msnow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tl_clock::now().time_since_epoch()).count();
}

// What the telnet side has for the connection, the terminal and the user,
// and the timer it needs beside the link's.
void flush(tcpline* t, remote* r) {
    if (!r->tn.net.empty()) {
        tl_tonet(t, r->tn.net);
        r->tn.net.clear();
    }
    // Line errors go before the bytes that came after them.
    size_t from = 0;
    for (const telnet::lineerr& e : r->tn.errs) {
        size_t at = std::min(e.at, r->tn.data.size());
        tl_toterm(t, r->tn.data.substr(from, at - from));
        tl_lineerr(t, e.bits);
        from = at;
    }
    r->tn.errs.clear();
    if (from < r->tn.data.size()) tl_toterm(t, from ? r->tn.data.substr(from) : r->tn.data);
    r->tn.data.clear();
    for (const std::string& s : r->tn.said) tl_tell(t, r->k.dev, s);
    r->tn.said.clear();
    t->paused = r->tn.suspended;
    tl_setmsr(t, tl_linkup(&r->k) ? r->tn.msr : 0);
    t->due = r->k.at;
    long long d = tn_due(&r->tn);
    if (d >= 0) t->due = std::min(t->due, tl_clock::now() + std::chrono::milliseconds(d - msnow()));
}

void rinput(tcpline* t, const std::string& b, tl_time) {
    remote* r = (remote*)t->user;
    if (!tl_linksend(t, &r->k)) return;
    tn_send(&r->tn, (const uint8_t*)b.data(), b.size());
    flush(t, r);
}

void rnet(tcpline* t, const char* p, size_t n) {
    remote* r = (remote*)t->user;
    tn_input(&r->tn, (const uint8_t*)p, n);
    flush(t, r);
}

void revent(tcpline* t, int ev) {
    remote* r = (remote*)t->user;
    tl_linkevent(t, &r->k, ev);
    switch (ev) {
    case TL_CONNECTED:
        t->reading = true;
        tn_start(&r->tn, msnow());
        break;
    case TL_CLOSED:
    case TL_FAILED: r->tn.suspended = false; break;
    case TL_DTR: tn_setmcr(&r->tn, t->mcr); break;
    case TL_LINE: tn_setline(&r->tn, t->speed, t->lcr); break;
    case TL_PURGE: tn_purge(&r->tn, 1); break;   // what the server received
    case TL_FLOW: tn_setflow(&r->tn, t->flow == 1 ? TN_FLOWHW : t->flow == 2 ? TN_FLOWXON : TN_FLOWNONE); break;
    case TL_TIMER: tn_tick(&r->tn, msnow()); break;
    }
    // Settings made while the line is down wait for the next connection.
    if (!tl_linkup(&r->k)) r->tn.net.clear();
    flush(t, r);
}

void rend(tcpline* t) { delete (remote*)t->user; }

const tl_ctl remotectl = {rinput, revent, rend, rnet};

int rsetup(tcpline* t, char*, int) {
    remote* r = (remote*)t->user;
    tl_linkon(t, &r->k);
    t->due = r->k.at;
    return 0;
}

int ropen(int port, const char* dev, char* err, int errlen) {
    const char* addr = std::strncmp(dev, "rfc2217:", 8) == 0 ? dev + 8 : dev;
    if (tl_addrok(addr, err, errlen) != 0) return -1;
    remote* r = new remote;
    r->k.dev = dev;
    r->k.addr = addr;
    return tl_open(port, &remotectl, r, err, errlen, rsetup);
}

}  // namespace

extern const lineops line_rfc2217 = {"rfc2217", ropen,     tl_close,   tl_getline, tl_setline, tl_setmcr,
                                     tl_msr,    tl_write,  tl_resume,  tl_setflow, tl_purge};

}  // namespace rq5
