// tcpline.h - a COM port's line over TCP, shared by the direct line
// "tcp:HOST:PORT" and the emulated modem "modem" (tcp_transport.cpp,
// tcp_connect.cpp, tcp_addr.cpp).
//
// A line has two threads. The worker sleeps in poll() on the connection, a
// listening socket, a waiting call and a wake-up eventfd, with the
// controller's timer as its time-out, and runs the controller - the direct
// line or the modem - on what the terminal sent and on what happened on
// the network. The deliverer hands what is for the terminal to uart_rx()
// and keeps what the receive side did not take until resume(). The worker
// never waits for the UART's lock, so the terminal's writes, which come
// holding it, may wait for the worker. A name lookup runs on the worker
// without the line's lock, so that neither the terminal's writes nor the
// deliverer wait for it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "line.h"

namespace rq5 {

using tl_clock = std::chrono::steady_clock;
using tl_time = tl_clock::time_point;

struct tcpline;

// Events for the controller.
enum {
    TL_DTR,         // DTR or RTS changed: t->mcr
    TL_TIMER,       // t->due has come
    TL_CONNECTED,   // the connection that tl_dial started stands
    TL_FAILED,      // it did not come about: t->err has the errno
    TL_CLOSED,      // the connection ended from the far side
    TL_CALL,        // a call waits to be answered (t->cfd)
    TL_CALLGONE,    // the caller gave up
    TL_LINE,        // the speed or the line-control bits changed: t->speed, t->lcr
    TL_FLOW,        // the flow control changed: t->flow
    TL_PURGE,       // the receive side cleared its queue
};

// The controller; every hook runs on the worker with t->m held.
struct tl_ctl {
    // What the terminal sent, with the time it was handed over.
    void (*input)(tcpline* t, const std::string& bytes, tl_time at);
    void (*event)(tcpline* t, int ev);
    void (*end)(tcpline* t);   // the line closes: free t->user
    // What the connection brought, when the controller reads it itself
    // (null: it goes to the terminal as it came).
    void (*net)(tcpline* t, const char* p, size_t n) = nullptr;
};

struct tl_chunk {
    tl_time at;
    std::string b;
};

struct tcpline {
    int port = 0;
    const tl_ctl* ctl = nullptr;
    void* user = nullptr;              // the controller's own state
    std::mutex m;
    // From the terminal, not yet seen by the controller.
    std::deque<tl_chunk> in;
    size_t inbytes = 0;
    std::condition_variable room;      // a writer waits here for room
    bool stuck = false;                // a writer gave up waiting: none waits until bytes go
    // For the terminal: out from outoff on, not yet taken by the receive side.
    std::string out;
    size_t outoff = 0;
    std::condition_variable outcv;
    bool held = false;                 // the receive side is full: wait for resume
    std::deque<std::pair<size_t, int>> errs;   // line errors told before out[first]
    unsigned purges = 0;               // what the deliverer took before a purge is no more
    bool purgenew = false;             // TL_PURGE is owed
    bool throttled = false;            // out is full: the connection is not read
    unsigned resumes = 0;
    // The network.
    int fd = -1;                       // the connection
    bool connecting = false;           // fd is a connect in progress
    std::vector<sockaddr_storage> addrs;   // where tl_dial tries next
    std::vector<socklen_t> addrlens;
    size_t nextaddr = 0;
    std::string dialhost, dialport;    // a lookup the worker owes
    bool lookup = false;
    unsigned dialgen = 0;              // a lookup whose dial ended meanwhile is dropped
    bool reading = false;              // what the connection brings goes to the terminal
    bool paused = false;               // the far end asked for a pause: net waits
    std::string net;                   // for the connection, not yet taken by it
    bool overflow = false;             // net would grow past its cap: the connection goes
    std::string dropped;               // why the connection was dropped on purpose, for TL_CLOSED
    int lfd = -1;                      // listening for calls
    int cfd = -1;                      // a call that waits to be answered
    int err = 0;                       // why a connection failed
    std::string why;                   // and in words
    tl_time due = tl_time::max();      // the controller's timer
    // The line as the terminal set it.
    long speed = 9600;
    int lcr = 0x03;
    int mcr = 0;
    bool mcrnew = false;               // TL_DTR is owed
    bool linenew = false;              // TL_LINE is owed
    int flow = 0;                      // 0 none, 1 RTS/CTS, 2 XON/XOFF
    bool flownew = false;              // TL_FLOW is owed
    std::atomic<int> msr{0};
    // The threads.
    int ev = -1;
    bool stop = false;
    std::thread worker, deliverer;
};

// For the controller, with t->m held.
void tl_toterm(tcpline* t, const std::string& s);   // to the terminal
// To the connection, when there is one. A connection that leaves 1 MiB
// waiting is dropped (TL_CLOSED, with t->dropped saying why).
void tl_tonet(tcpline* t, const std::string& s);
// Line errors (as uart_lineerr has them) before what follows for the terminal.
void tl_lineerr(tcpline* t, int bits);
// Starts a connection to "HOST:PORT" ("[v6]:PORT"): the name is looked up
// on the worker, then TL_CONNECTED or TL_FAILED follows. Returns -1 at once
// when the address is no address.
int tl_dial(tcpline* t, const std::string& addr);
void tl_hangup(tcpline* t);        // ends the connection or the attempt
void tl_answer(tcpline* t);        // the waiting call becomes the connection
void tl_reject(tcpline* t);        // the waiting call is sent away
void tl_setmsr(tcpline* t, int msr);

// A line that dials one address and keeps itself connected while it is on:
// after a failure or a loss it tries again, waiting longer each time up to
// a few seconds. Each change is told (connecting, connected, the reason of
// a failure, connection lost), and bytes that cannot go are told once in
// each state. After a failure or a loss the port counts as gone
// (uart_gone, quietly: the link has told it), so that a transfer on it
// ends at once instead of waiting out its time-outs.
enum { TK_DOWN, TK_CONNECTING, TK_UP, TK_RETRYING };
struct tl_link {
    std::string dev, addr;             // as the settings name it; HOST:PORT
    int state = TK_DOWN;
    std::chrono::milliseconds backoff{250};
    tl_time at = tl_time::max();       // the next try: the controller's timer
    bool refused = false;
};
void tl_linkon(tcpline* t, tl_link* k);     // connect, and stay connected
void tl_linkoff(tcpline* t, tl_link* k);    // hang up, and stop trying
// The events TL_CONNECTED, TL_FAILED, TL_CLOSED and TL_TIMER for the link.
void tl_linkevent(tcpline* t, tl_link* k, int ev);
bool tl_linkup(const tl_link* k);
// Whether bytes from the terminal may go to the connection.
bool tl_linksend(tcpline* t, tl_link* k);

// Splits "HOST:PORT" or "[HOST]:PORT"; false when it is not of that form.
bool tl_split(const std::string& addr, std::string* host, std::string* port);
// 0 when `port` is a number from 1 to 65535, else -1 with the reason in
// err.
int tl_portok(const std::string& port, char* err, int errlen);
// "HOST:PORT" checked as tl_dial will take it: 0, or -1 with the reason.
int tl_addrok(const std::string& addr, char* err, int errlen);
// Tells the user `text` about the line's port ("COM1 DEV: text"), where the
// port messages appear.
void tl_tell(tcpline* t, const std::string& dev, const std::string& text);
// Starts listening on "PORT" (loopback) or "HOST:PORT": 0, or -1 with the
// reason in err.
int tl_listen(tcpline* t, const std::string& spec, char* err, int errlen);

// Opens COM index `port` as a line under `ctl` with its state `user`
// (handed to ctl->end when the line closes); calls `setup`, if given,
// with the line before its threads run. 0, or -1 with the reason in err.
int tl_open(int port, const tl_ctl* ctl, void* user, char* err, int errlen,
            int (*setup)(tcpline* t, char* err, int errlen) = nullptr);
// The lineops both kinds share.
void tl_close(int port);
void tl_getline(int port, long* speed, int* lcr);
void tl_setline(int port, long speed, int lcr);
void tl_setmcr(int port, int mcr);
int tl_msr(int port);
void tl_write(int port, const uint8_t* p, int n);
void tl_resume(int port);
void tl_setflow(int port, int flow);
// Drops what waits for the receive side, and owes the controller TL_PURGE
// ahead of what the terminal sent and the controller has not yet seen.
void tl_purge(int port);

}  // namespace rq5
