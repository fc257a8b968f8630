// tcp_transport.cpp - the line over TCP of tcpline.h: the worker and the
// deliverer threads, the connection's socket (connect, send, receive,
// listen and answer), and the lineops that every kind of TCP line shares.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc.h"
#include "tcpline.h"

namespace rq5 {

namespace {

const size_t netcap = 65536;     // waiting for the connection: a writer waits beyond it
const size_t netstuck = 2 * netcap;   // a writer waits beyond it also for a connection that takes nothing
const size_t netmax = 1 << 20;   // a connection that leaves this much waiting is dropped
const size_t outcap = 262144;    // waiting for the terminal: the connection is not read beyond it
const size_t chunk = 4096;       // handed to the receive side at once: more than its queue holds
const size_t errcap = 64;        // line errors kept apart
const auto stall = std::chrono::milliseconds(100);   // a writer waits at most this for a connection that takes nothing

tcpline* lines[4];

void wake(tcpline* t) { eventfd_write(t->ev, 1); }

void closefd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Tries the addresses from t->nextaddr on until a connect is under way.
bool tryconnect(tcpline* t) {
    while (t->nextaddr < t->addrs.size()) {
        size_t i = t->nextaddr++;
        const sockaddr* sa = (const sockaddr*)&t->addrs[i];
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            t->err = errno;
            continue;
        }
        if (connect(fd, sa, t->addrlens[i]) == 0 || errno == EINPROGRESS) {
            t->fd = fd;
            t->connecting = true;
            return true;
        }
        t->err = errno;
        close(fd);
    }
    return false;
}

// The connect under way has ended; the next address is tried on failure.
void connected(tcpline* t) {
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(t->fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    if (e == 0) {
        t->connecting = false;
        int one = 1;
        setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        t->ctl->event(t, TL_CONNECTED);
        return;
    }
    t->err = e;
    closefd(&t->fd);
    t->connecting = false;
    if (!tryconnect(t)) {
        t->why = strerror(t->err);
        t->ctl->event(t, TL_FAILED);
    }
}

// Sends what waits for the connection; false when it has broken.
bool sendnet(tcpline* t) {
    while (!t->net.empty()) {
        ssize_t k = send(t->fd, t->net.data(), t->net.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            t->net.erase(0, (size_t)k);
            t->stuck = false;
            t->room.notify_all();
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Reads what the connection brought; false when it has ended.
bool readnet(tcpline* t) {
    char buf[16384];
    ssize_t k = recv(t->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (k > 0) {
        if (t->ctl->net) {
            t->ctl->net(t, buf, (size_t)k);
        } else {
            t->out.append(buf, (size_t)k);
            t->outcv.notify_all();
        }
        return true;
    }
    return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// The lookup tl_dial asked for, without the line's lock; a dial that was
// hung up or made again meanwhile drops its result.
void lookup(tcpline* t, std::unique_lock<std::mutex>& l) {
    t->lookup = false;
    unsigned gen = t->dialgen;
    std::string host = t->dialhost, port = t->dialport;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    l.unlock();
    int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    l.lock();
    if (gen != t->dialgen || t->stop) {
        if (res) freeaddrinfo(res);
        return;
    }
    if (e != 0) {
        t->err = EHOSTUNREACH;
        t->why = e == EAI_SYSTEM ? strerror(errno) : gai_strerror(e);
        t->ctl->event(t, TL_FAILED);
        return;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        t->addrs.push_back(ss);
        t->addrlens.push_back(a->ai_addrlen);
    }
    freeaddrinfo(res);
    if (!tryconnect(t)) {
        t->why = strerror(t->err);
        t->ctl->event(t, TL_FAILED);
    }
}

void worker(tcpline* t) {
    std::unique_lock<std::mutex> l(t->m);
    while (!t->stop) {
        if (t->overflow) {
            t->overflow = false;
            tl_hangup(t);
            t->dropped = "the server read none of 1 MiB: dropped";
            t->ctl->event(t, TL_CLOSED);
            continue;
        }
        if (t->mcrnew) {
            t->mcrnew = false;
            t->ctl->event(t, TL_DTR);
            continue;
        }
        if (t->linenew) {
            t->linenew = false;
            t->ctl->event(t, TL_LINE);
            continue;
        }
        if (t->flownew) {
            t->flownew = false;
            t->ctl->event(t, TL_FLOW);
            continue;
        }
        if (t->purgenew) {
            t->purgenew = false;
            t->ctl->event(t, TL_PURGE);
            continue;
        }
        if (t->lookup) {
            lookup(t, l);
            continue;
        }
        if (!t->in.empty()) {
            tl_chunk c = std::move(t->in.front());
            t->in.pop_front();
            t->inbytes -= c.b.size();
            t->room.notify_all();
            t->ctl->input(t, c.b, c.at);
            continue;
        }
        tl_time now = tl_clock::now();
        if (t->due <= now) {
            t->due = tl_time::max();
            t->ctl->event(t, TL_TIMER);
            continue;
        }
        pollfd pf[4] = {{t->ev, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
        if (t->fd >= 0) {
            short e = 0;
            if (t->connecting) e = POLLOUT;
            else if (!t->reading) e = POLLRDHUP;
            else if (t->out.size() - t->outoff < outcap) e = POLLIN;
            else t->throttled = true;
            if (!t->connecting && !t->paused && !t->net.empty()) e |= POLLOUT;
            pf[1] = {t->fd, e, 0};
        }
        if (t->lfd >= 0) pf[2] = {t->lfd, POLLIN, 0};
        if (t->cfd >= 0) pf[3] = {t->cfd, POLLRDHUP, 0};
        int ms = -1;
        if (t->due != tl_time::max()) {
            auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t->due - now).count() + 1;
            ms = (int)std::min<long long>(d, 3600000);
        }
        int fd = t->fd, cfd = t->cfd;
        l.unlock();
        int r = poll(pf, 4, ms);
        l.lock();
        if (r <= 0 || t->stop) continue;
        if (pf[0].revents) {
            eventfd_t v;
            eventfd_read(t->ev, &v);
        }
        if (pf[1].revents && t->fd == fd) {
            short re = pf[1].revents;
            bool up = true;
            if (t->connecting) {
                connected(t);
            } else {
                if (re & POLLIN) up = readnet(t);
                else if (re & (POLLRDHUP | POLLHUP | POLLERR)) up = false;
                if (up && (re & POLLOUT)) up = sendnet(t);
                if (!up) {
                    tl_hangup(t);
                    t->ctl->event(t, TL_CLOSED);
                }
            }
        }
        if (pf[3].revents && t->cfd == cfd && cfd >= 0) {
            closefd(&t->cfd);
            t->ctl->event(t, TL_CALLGONE);
        }
        // A DTR change owed is taken first: a call must not be turned away
        // by the DTR of before.
        if ((pf[2].revents & POLLIN) && !t->mcrnew) {
            int c = accept4(t->lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0 && t->cfd < 0) {
                t->cfd = c;
                t->ctl->event(t, TL_CALL);
            } else if (c >= 0) {
                close(c);   // busy: one call waits at a time
            }
        }
    }
}

void deliverer(tcpline* t) {
    std::unique_lock<std::mutex> l(t->m);
    uint8_t b[chunk];
    for (;;) {
        t->outcv.wait(l, [t] { return t->stop || (!t->held && (t->outoff < t->out.size() || !t->errs.empty())); });
        if (t->stop) return;
        if (!t->errs.empty() && t->errs.front().first <= t->outoff) {
            uart_lineerr(t->port, t->errs.front().second);
            t->errs.pop_front();
            continue;
        }
        size_t n = std::min(t->out.size() - t->outoff, chunk);
        if (!t->errs.empty()) n = std::min(n, t->errs.front().first - t->outoff);
        std::memcpy(b, t->out.data() + t->outoff, n);
        unsigned r = t->resumes, p = t->purges;
        l.unlock();
        int k = uart_rx(t->port, b, (int)n);
        l.lock();
        if (p != t->purges) continue;
        t->outoff += (size_t)k;
        // The taken bytes leave the buffer in big steps, not at every call.
        if (t->outoff == t->out.size()) {
            t->out.clear();
            t->outoff = 0;
        } else if (t->outoff >= outcap / 4) {
            t->out.erase(0, t->outoff);
            for (auto& e : t->errs) e.first -= t->outoff;
            t->outoff = 0;
        }
        if (k < (int)n) t->held = t->resumes == r;
        if (t->throttled && t->out.size() - t->outoff < outcap) {
            t->throttled = false;
            wake(t);
        }
    }
}

}  // namespace

void tl_toterm(tcpline* t, const std::string& s) {
    t->out += s;
    t->outcv.notify_all();
}

void tl_lineerr(tcpline* t, int bits) {
    if (!bits) return;
    // Many errors while the receive side is full are told together.
    if (t->errs.empty() || (t->errs.back().first != t->out.size() && t->errs.size() < errcap))
        t->errs.push_back({t->out.size(), 0});
    t->errs.back().second |= bits;
    t->outcv.notify_all();
}

void tl_tonet(tcpline* t, const std::string& s) {
    if (t->fd < 0) return;
    if (t->net.size() + s.size() > netmax) t->overflow = true;
    else t->net += s;
}

int tl_dial(tcpline* t, const std::string& addr) {
    tl_hangup(t);
    t->addrs.clear();
    t->addrlens.clear();
    t->nextaddr = 0;
    char why[100];
    if (tl_addrok(addr, why, sizeof why) != 0) {
        t->err = EHOSTUNREACH;
        t->why = why;
        return -1;
    }
    tl_split(addr, &t->dialhost, &t->dialport);
    t->lookup = true;
    return 0;
}

void tl_hangup(tcpline* t) {
    t->dialgen++;
    t->lookup = false;
    closefd(&t->fd);
    t->connecting = false;
    t->reading = false;
    std::string().swap(t->net);   // its memory too: it may have been large
    t->overflow = false;
    t->stuck = false;
    t->room.notify_all();
}

void tl_answer(tcpline* t) {
    tl_hangup(t);
    t->fd = t->cfd;
    t->cfd = -1;
    if (t->fd >= 0) {
        int one = 1;
        setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

void tl_reject(tcpline* t) { closefd(&t->cfd); }

void tl_setmsr(tcpline* t, int msr) {
    if (t->msr.exchange(msr) != msr) pc_wake();
}

int tl_listen(tcpline* t, const std::string& spec, char* err, int errlen) {
    std::string host = "127.0.0.1", port = spec;
    if (spec.find(':') != std::string::npos && !tl_split(spec, &host, &port)) {
        std::snprintf(err, errlen, "listen: not PORT or HOST:PORT");
        return -1;
    }
    char why[100];
    if (tl_portok(port, why, sizeof why) != 0) {
        std::snprintf(err, errlen, "listen on %s: %s", spec.c_str(), why);
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res;
    int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (e != 0) {
        std::snprintf(err, errlen, "listen on %s: %s", spec.c_str(), gai_strerror(e));
        return -1;
    }
    int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        std::snprintf(err, errlen, "listen on %s: %s", spec.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        freeaddrinfo(res);
        return -1;
    }
    freeaddrinfo(res);
    t->lfd = fd;
    return 0;
}

int tl_open(int port, const tl_ctl* ctl, void* user, char* err, int errlen,
            int (*setup)(tcpline* t, char* err, int errlen)) {
    tcpline* t = new tcpline;
    t->port = port;
    t->ctl = ctl;
    t->user = user;
    t->ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (t->ev < 0 || (setup && setup(t, err, errlen) != 0)) {
        if (t->ev < 0) std::snprintf(err, errlen, "%s", strerror(errno));
        closefd(&t->lfd);
        closefd(&t->ev);
        ctl->end(t);
        delete t;
        return -1;
    }
    lines[port] = t;
    t->worker = std::thread(worker, t);
    t->deliverer = std::thread(deliverer, t);
    return 0;
}

void tl_close(int port) {
    tcpline* t = lines[port];
    if (!t) return;
    {
        std::lock_guard<std::mutex> g(t->m);
        t->stop = true;
    }
    t->outcv.notify_all();
    t->room.notify_all();
    wake(t);
    t->worker.join();
    t->deliverer.join();
    closefd(&t->fd);
    closefd(&t->cfd);
    closefd(&t->lfd);
    closefd(&t->ev);
    t->ctl->end(t);
    lines[port] = nullptr;
    delete t;
}

void tl_getline(int port, long* speed, int* lcr) {
    tcpline* t = lines[port];
    std::lock_guard<std::mutex> g(t->m);
    *speed = t->speed;
    *lcr = t->lcr;
}

void tl_setline(int port, long speed, int lcr) {
    tcpline* t = lines[port];
    {
        std::lock_guard<std::mutex> g(t->m);
        if (speed > 0) t->speed = speed;
        t->lcr = lcr;
        t->linenew = true;
    }
    wake(t);
}

void tl_setmcr(int port, int mcr) {
    tcpline* t = lines[port];
    {
        std::lock_guard<std::mutex> g(t->m);
        t->mcr = mcr;
        t->mcrnew = true;
    }
    wake(t);
}

void tl_setflow(int port, int flow) {
    tcpline* t = lines[port];
    {
        std::lock_guard<std::mutex> g(t->m);
        t->flow = flow;
        t->flownew = true;
    }
    wake(t);
}

int tl_msr(int port) { return lines[port]->msr.load(); }

void tl_write(int port, const uint8_t* p, int n) {
    tcpline* t = lines[port];
    std::unique_lock<std::mutex> l(t->m);
    // The writer waits for room as long as the connection takes bytes, and
    // at most stall for one that takes none (a server that paused the line
    // or reads nothing): then these bytes and the next ones wait all the
    // same until bytes go again, and the program goes on (screen, clock,
    // Esc). Past netstuck each write waits out its stall again, so that a
    // writer that never stops (an upload) sleeps instead of filling the
    // memory.
    auto queued = [t] { return t->inbytes + t->net.size(); };
    while (!t->stop && queued() >= (t->stuck ? netstuck : netcap)) {
        size_t before = queued();
        if (!t->room.wait_for(l, stall, [&] { return t->stop || queued() < netcap; }) && queued() >= before) {
            t->stuck = true;
            break;
        }
    }
    if (t->stop) return;
    t->in.push_back({tl_clock::now(), std::string((const char*)p, (size_t)n)});
    t->inbytes += (size_t)n;
    l.unlock();
    wake(t);
}

void tl_purge(int port) {
    tcpline* t = lines[port];
    if (!t) return;
    {
        std::lock_guard<std::mutex> g(t->m);
        t->out.clear();
        t->outoff = 0;
        t->errs.clear();
        t->throttled = false;
        t->purges++;
        t->purgenew = true;
    }
    wake(t);   // a connection left unread for want of room is read again
}

void tl_resume(int port) {
    tcpline* t = lines[port];
    if (!t) return;
    {
        std::lock_guard<std::mutex> g(t->m);
        t->held = false;
        t->resumes++;
    }
    t->outcv.notify_all();
}

}  // namespace rq5
