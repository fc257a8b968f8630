// share.cpp - the shared line: a listening socket, its clients and their
// bounded buffers.
//
// The sockets are watched by the program's wait (pc_wait): a connect or a
// client's write ends the wait, and a client that has room again is
// written to within the wait. A client's buffer is a ring of fixed size;
// the line never waits for a client, and a client that does not keep up
// is dropped when its ring is full.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host.h"
#include "line.h"
#include "pc.h"

namespace rq5 {

namespace {

const int ringsize = 1024 * 1024;  // per client: seconds of a flood, minutes of a serial line
const int flushat = 16 * 1024;     // buffered bytes that are written out at once

struct client {
    int fd = -1;
    int no;                        // its number in the messages
    std::unique_ptr<unsigned char[]> ring;
    int head, len;                 // first byte waiting, bytes waiting
    bool maybein;                  // it may have written: read it until EAGAIN
    line_watch watch;
};

client clients[pc_sharemax];
int lfd = -1;                      // the listening socket
bool maybeconn;                    // a connect may wait
line_watch lwatch;
char upath[sizeof(sockaddr_un::sun_path)];   // a unix socket's path, "" none
int nextno = 1;
int turn;                          // the client read first next time

const int maxmsgs = 2 * pc_sharemax + 4;
char msgs[maxmsgs][96];            // messages not yet handed out
int nmsgs, msgat;
char given[96];

void tell(const char* fmt, int a, const char* b = "") {
    if (nmsgs == maxmsgs) return;   // a burst of the same news: the first are enough
    std::snprintf(msgs[(msgat + nmsgs++) % maxmsgs], sizeof msgs[0], fmt, a, b);
}

void drop(client& c, const char* why) {
    pc_unwatch(c.fd);
    close(c.fd);
    c.fd = -1;
    c.ring.reset();
    if (why) tell("Socket client %d %s", c.no, why);
}

// Writes what the ring holds until the socket is full; false when the
// client is gone.
bool flush(client& c) {
    while (c.len > 0) {
        int run = c.len < ringsize - c.head ? c.len : ringsize - c.head;
        ssize_t n = send(c.fd, c.ring.get() + c.head, run, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            drop(c, "left");
            return false;
        }
        c.head = (c.head + (int)n) % ringsize;
        c.len -= (int)n;
    }
    c.head = 0;
    return true;
}

// In the wait: a client can be read or written again.
void onclient(void* arg) {
    client& c = *(client*)arg;
    if (c.fd < 0) return;
    if (flush(c)) c.maybein = true;
    pc_wake();
}

void onlisten(void*) {
    maybeconn = true;
    pc_wake();
}

void accepts() {
    if (!maybeconn) return;
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            maybeconn = false;   // EAGAIN, or a connect that went away
            return;
        }
        client* c = nullptr;
        for (client& k : clients)
            if (k.fd < 0) {
                c = &k;
                break;
            }
        if (!c) {
            close(fd);
            tell("Socket client refused: %d are connected", pc_sharemax);
            continue;
        }
        c->fd = fd;
        c->no = nextno++;
        c->ring.reset(new unsigned char[ringsize]);
        c->head = c->len = 0;
        c->maybein = true;
        c->watch = {onclient, c};
        pc_watchio(fd, &c->watch);
        tell("Socket client %d connected", c->no);
    }
}

int fail(char* err, int errlen, const char* what, const char* spec) {
    int e = errno;
    std::snprintf(err, errlen, "socket %s: %s: %s", spec, what, std::strerror(e));
    if (lfd >= 0) close(lfd);
    lfd = -1;
    return -1;
}

// A path that is a socket nobody listens on is what a killed run left.
bool stale(const sockaddr_un& a) {
    struct stat st;
    if (stat(a.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool dead = connect(fd, (const sockaddr*)&a, sizeof a) != 0 && errno == ECONNREFUSED;
    close(fd);
    return dead;
}

int openunix(const char* path, const char* spec, char* err, int errlen) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (!*path || std::strlen(path) >= sizeof a.sun_path) {
        std::snprintf(err, errlen, "socket %s: the path is empty or too long", spec);
        return -1;
    }
    std::strcpy(a.sun_path, path);
    lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (lfd < 0) return fail(err, errlen, "cannot make it", spec);
    if (stale(a)) unlink(path);
    // Made with no access for others: no moment in which another user
    // could connect.
    mode_t old = umask(0177);
    int r = bind(lfd, (const sockaddr*)&a, sizeof a);
    umask(old);
    if (r != 0) return fail(err, errlen, errno == EADDRINUSE ? "in use" : "cannot bind", spec);
    std::strcpy(upath, path);
    chmod(path, 0600);
    return 0;
}

int openinet(const char* hostport, const char* spec, char* err, int errlen) {
    char host[256] = "127.0.0.1";
    const char* port = hostport;
    if (const char* colon = std::strrchr(hostport, ':')) {
        std::snprintf(host, sizeof host, "%.*s", (int)(colon - hostport), hostport);
        port = colon + 1;
    }
    char* end;
    long p = std::strtol(port, &end, 10);
    if (!*port || *end || p < 1 || p > 65535) {
        std::snprintf(err, errlen, "socket %s: '%s' is not a port number", spec, port);
        return -1;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    if (int g = getaddrinfo(host, port, &hints, &res)) {
        std::snprintf(err, errlen, "socket %s: %s", spec, gai_strerror(g));
        return -1;
    }
    lfd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (lfd < 0) {
        freeaddrinfo(res);
        return fail(err, errlen, "cannot make it", spec);
    }
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int r = bind(lfd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (r != 0) return fail(err, errlen, errno == EADDRINUSE ? "in use" : "cannot bind", spec);
    return 0;
}

}  // namespace

int pc_shareopen(const char* spec, char* err, int errlen) {
    pc_shareclose();   // one socket at a time
    int r;
    if (!std::strncmp(spec, "unix:", 5))
        r = openunix(spec + 5, spec, err, errlen);
    else if (!std::strncmp(spec, "inet:", 5))
        r = openinet(spec + 5, spec, err, errlen);
    else {
        std::snprintf(err, errlen, "socket %s: not unix:PATH, inet:PORT or inet:HOST:PORT", spec);
        return -1;
    }
    if (r != 0) return r;
    if (listen(lfd, pc_sharemax) != 0) {
        fail(err, errlen, "cannot listen", spec);
        share_unlink();
        return -1;
    }
    lwatch = {onlisten, nullptr};
    pc_watch(lfd, &lwatch);
    maybeconn = true;
    return 0;
}

void pc_shareclose() {
    for (client& c : clients)
        if (c.fd >= 0) drop(c, nullptr);
    if (lfd >= 0) {
        pc_unwatch(lfd);
        close(lfd);
        lfd = -1;
    }
    share_unlink();
    nmsgs = 0;
}

void share_unlink() {
    if (upath[0]) unlink(upath);
    upath[0] = 0;
}

int pc_shareread(unsigned char* buf, int max) {
    if (lfd < 0) return 0;
    accepts();
    for (int i = 0; i < pc_sharemax; i++) {
        client& c = clients[(turn + i) % pc_sharemax];
        while (c.fd >= 0 && c.maybein) {
            ssize_t n = recv(c.fd, buf, max, MSG_DONTWAIT);
            if (n > 0) {
                turn = (turn + i + 1) % pc_sharemax;
                return (int)n;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                c.maybein = false;
                break;
            }
            drop(c, "left");
        }
    }
    return 0;
}

int pc_sharebusy() {
    if (lfd < 0) return 0;
    if (maybeconn) return 1;
    for (const client& c : clients)
        if (c.fd >= 0 && c.maybein) return 1;
    return 0;
}

void pc_sharesend(const unsigned char* p, int n) {
    for (client& c : clients) {
        if (c.fd < 0) continue;
        if (ringsize - c.len < n) {
            if (!flush(c)) continue;
            if (ringsize - c.len < n) {
                drop(c, "dropped: it does not read");
                continue;
            }
        }
        int at = (c.head + c.len) % ringsize;
        int first = n < ringsize - at ? n : ringsize - at;
        std::memcpy(c.ring.get() + at, p, first);
        std::memcpy(c.ring.get(), p + first, n - first);
        c.len += n;
        if (c.len >= flushat) flush(c);
    }
}

void pc_shareflush() {
    for (client& c : clients)
        if (c.fd >= 0 && c.len > 0) flush(c);
}

int pc_shareclients() {
    if (lfd < 0) return -1;
    int n = 0;
    for (const client& c : clients) n += c.fd >= 0;
    return n;
}

const char* pc_sharemsg() {
    if (nmsgs == 0) return nullptr;
    std::memcpy(given, msgs[msgat], sizeof given);
    msgat = (msgat + 1) % maxmsgs;
    nmsgs--;
    return given;
}

}  // namespace rq5
