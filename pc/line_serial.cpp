// line_serial.cpp - a serial device through termios: a UART, a USB adapter
// or a pty.
//
// The device is held for this program alone (serial_lock.cpp). It runs
// raw, with CLOCAL (no wait for carrier) and without HUPCL (only the
// program drops DTR). A reader thread per port sleeps in epoll and hands
// what it reads to uart_rx() in big chunks; when the receive side is full
// it keeps the rest and stops reading, so the operating system holds the
// bytes, until resume(). Line errors come marked in the bytes read; they
// are taken out as the bytes come in and told before the byte they came
// with. While the program waits, the main thread reads the device itself
// (pc_watch) whenever the reader holds nothing: in a transfer the reader
// never wakes. A watcher thread keeps the modem lines
// in a cache (serial_watch.cpp).
// A device that goes away (an unplugged adapter) leaves the port silent and
// is opened again, with the same settings, once it is back.
#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "serial.h"

namespace rq5::serial {

long long nowns() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace rq5::serial

namespace rq5 {

namespace {

using namespace serial;

const size_t pendcap = 4 << 20;   // what a waiting write takes in at most
const size_t outcap = 64 << 10;   // what a stopped line holds before a write waits again
const int stallms = 100;          // a write waits at most this long for a device that takes nothing
const int leavems = 5;            // the reader leaves the device to a program that read it this recently
const size_t errcap = 4096;       // errors kept apart in one read; more are told with the last

sline* ports[4];

// ---- open, lose, reopen ----

// The device with the line as it was set: raw, speed, format, break, DTR
// and RTS. Called with s.devm held and s.fd open.
void setup(sline& s) {
    termios2 t;
    ioctl(s.fd, TCGETS2, &t);
    rawmode(t);
    format(t, s.speed, s.lcr);
    setflow(t, s.flow);
    ioctl(s.fd, TCSETS2, &t);
    if (s.brk) ioctl(s.fd, TIOCSBRK);
    if (s.mcr >= 0) setmodem(s.fd, s.mcr);
}

// The device went away: the port is silent, its carrier off, until reopen.
void lose(sline& s) {
    stopwatch(s);
    std::lock_guard<std::mutex> g(s.devm);
    pc_unwatch(s.fd);
    close(s.fd);
    s.fd = -1;
    unlock(s);
    s.out.clear();   // a device that is gone drops what waits for it
    s.outn = 0;
    s.msr.store(0);
    uart_gone(s.port, true);   // wakes the program
}

bool reopen(sline& s) {
    std::lock_guard<std::mutex> g(s.devm);
    char err[200];
    bool ok = (!s.alias.empty() && acquire(s, s.alias, err, sizeof err) == 0) || acquire(s, s.dev, err, sizeof err) == 0;
    if (!ok) return false;
    s.mark = 0;
    setup(s);
    startwatch(s);
    pc_watch(s.fd, &s.w);
    uart_gone(s.port, false);
    return true;
}

// The by-id link that points to `node`, if there is one.
std::string byid(const std::string& node) {
    std::string dir = "/dev/serial/by-id";
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    char r[PATH_MAX];
    while (dirent* e = readdir(d)) {
        std::string p = dir + "/" + e->d_name;
        if (e->d_name[0] != '.' && realpath(p.c_str(), r) && node == r) {
            found = p;
            break;
        }
    }
    closedir(d);
    return found;
}

// ---- writing ----

// Writes what the device takes now: how many bytes, or -1 when it is gone.
ssize_t push(sline& s, const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = write(s.fd, p + done, n - done);
        if (k > 0) {
            done += (size_t)k;
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else if (k < 0 && errno == EAGAIN) {
            break;
        } else {
            return -1;
        }
    }
    return (ssize_t)done;
}

// What waits in out, as far as the device takes it; true when out is
// empty. Called with s.devm held.
bool drainout(sline& s) {
    if (s.out.empty()) return true;
    ssize_t k = push(s, s.out.data(), s.out.size());
    if (k < 0) s.out.clear();   // gone: dropped
    else s.out.erase(s.out.begin(), s.out.begin() + k);
    s.outn = s.out.size();
    return s.out.empty();
}

void retryout(sline& s) {
    std::unique_lock<std::mutex> g(s.devm, std::try_to_lock);
    if (g.owns_lock() && s.fd >= 0) drainout(s);
}

// Waits, at most `ms`, for the bytes the device still holds to leave: a
// line that flow control holds must not stop a setting or the exit for
// good, as a draining TCSETSW would.
void drainfor(int fd, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int n = 0;
    while (ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 && std::chrono::steady_clock::now() < end) poll(nullptr, 0, 10);
}

// ---- the reader ----

void drainev(sline& s) {
    eventfd_t v;
    eventfd_read(s.ev, &v);
}

// The bytes up to an error go in one run; the error is told just before
// its byte.
void deliver(sline& s) {
    if (s.purged.exchange(false)) {
        s.off = s.len = 0;
        s.errs.clear();
    }
    while (s.off < s.len) {
        if (!s.errs.empty() && s.errs.front().first == s.off) {
            uart_lineerr(s.port, s.errs.front().second);
            s.errs.pop_front();
        }
        int end = s.errs.empty() ? s.len : s.errs.front().first;
        int k = uart_rx(s.port, s.buf + s.off, end - s.off);
        s.off += k;
        if (s.off < end) break;
    }
    if (s.off == s.len) s.off = s.len = 0;
}

// Asks the reader to deliver. A reader at work sees it before it sleeps
// again; only a sleeping one is woken. Each side stores its flag before it
// reads the other's.
void nudge(sline& s) {
    s.owed.store(true);
    if (s.idle.load()) eventfd_write(s.ev, 1);
}

// Before the reader sleeps: true when it is to deliver first.
bool owed(sline& s) {
    s.idle.store(true);
    if (!s.owed.exchange(false)) return false;
    s.idle.store(false);
    return true;
}

// Once awake the reader no longer needs a wake-up. What was owed stays
// owed: a nudge between the two stores of a clear would be lost, seeing
// the reader awake and finding its request gone; a stale one costs a look.
void awake(sline& s) { s.idle.store(false); }

// Takes the error marks out of n bytes just read, in place, and keeps the
// errors at the positions of their bytes (from `at` on); the new length.
// The system marks a byte X that came with a parity or framing error as
// FF 00 X (it cannot tell which: told as parity), a break as FF 00 00 and a
// real FF as FF FF. A mark cut off by the end of a read goes on in the next.
// Called with s.readm held.
int unmark(sline& s, uint8_t* p, int n, lineerrs& errs, int at) {
    uint8_t* ff = s.mark ? p : (uint8_t*)std::memchr(p, 0xFF, (size_t)n);
    if (!ff) return n;
    int w = (int)(ff - p);
    for (int i = w; i < n; i++) {
        uint8_t c = p[i];
        if (s.mark == 0) {
            if (c == 0xFF) s.mark = 1;
            else p[w++] = c;
        } else if (s.mark == 1) {
            // FF and any byte but 00 is not a mark the system makes: the byte alone.
            s.mark = c == 0x00 ? 2 : 0;
            if (c != 0x00) p[w++] = c;
        } else {
            s.mark = 0;
            int bits = c == 0x00 ? 0x10 : 0x04;
            if (errs.empty() || (errs.back().first != at + w && errs.size() < errcap)) errs.push_back({at + w, 0});
            errs.back().second |= bits;
            p[w++] = c;
        }
    }
    return w;
}

// Whether buf takes more from the device: there is room after what it
// holds, or half of it is taken and what is left moves down.
bool canread(const sline& s) { return s.len < chunk || s.off >= chunk / 2; }

// Next bytes into buf, oldest first: what a waiting write took in once buf
// is empty, else the device, after what buf holds. 1 when there are new
// ones, 0 when none, -1 when the device went away.
int fill(sline& s, bool device) {
    std::lock_guard<std::mutex> g(s.readm);
    if (!s.pend.empty()) {
        if (s.off < s.len) return 0;
        rxrun& v = s.pend.front();
        std::memcpy(s.buf, v.b.data(), v.b.size());
        s.off = 0;
        s.len = (int)v.b.size();
        s.errs = std::move(v.errs);
        s.pendn -= v.b.size();
        s.pend.pop_front();
        return 1;
    }
    if (!device) return 0;
    if (s.off == s.len) {
        s.off = s.len = 0;
    } else if (!canread(s)) {
        return 0;
    } else if (s.len == chunk) {
        std::memmove(s.buf, s.buf + s.off, s.len - s.off);
        s.len -= s.off;
        for (auto& e : s.errs) e.first -= s.off;
        s.off = 0;
    }
    ssize_t n = read(s.fd, s.buf + s.len, chunk - s.len);
    if (n > 0) {
        s.len += unmark(s, s.buf + s.len, (int)n, s.errs, s.len);
        return 1;
    }
    return n == 0 || (errno != EAGAIN && errno != EINTR) ? -1 : 0;
}

// How the reader waits for the device: for its bytes while buf takes more,
// exclusively and after the main thread; else only for its going away.
// Either wait is one that the system allows to be added but not changed.
struct devwait {
    int fd = -1;   // in the reader's set; a close takes it out by itself
    bool bytes = false;
};

void waitfor(int ep, devwait& in, int fd, bool bytes) {
    if (fd == in.fd && bytes == in.bytes) return;
    if (in.fd >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, in.fd, nullptr);
    if (fd >= 0) {
        epoll_event e{};
        e.events = bytes ? EPOLLIN | EPOLLEXCLUSIVE : 0;
        e.data.u32 = 1;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    in = {fd, bytes};
}

void readloop(sline* sp) {
    sline& s = *sp;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = 0;
    epoll_ctl(ep, EPOLL_CTL_ADD, s.ev, &e);
    int evonly = epoll_create1(EPOLL_CLOEXEC);
    epoll_ctl(evonly, EPOLL_CTL_ADD, s.ev, &e);
    devwait in;
    std::unique_lock<std::mutex> g(s.stepm);
    while (!s.stop) {
        if (s.off == s.len && fill(s, false) > 0) {
            deliver(s);
            continue;
        }
        if (s.fd < 0) {
            // Gone: held bytes still go out on resume; the device is looked
            // for about once a second. Its close took it out of ep.
            in = {};
            s.bytewait = false;
            if (owed(s)) {
                deliver(s);
                continue;
            }
            g.unlock();
            pollfd pe{s.ev, POLLIN, 0};
            int r = poll(&pe, 1, 1000);
            g.lock();
            awake(s);
            if (r > 0) {
                drainev(s);
                if (s.stop) break;
                deliver(s);
                continue;
            }
            if (reopen(s)) pc_wake();
            continue;
        }
        // While the receive side is full the device is read on into the
        // rest of buf: the system's own buffer for a pty is small, and a
        // stopped reader stops the whole line until it refills.
        bool room = s.pendn == 0 && canread(s);
        waitfor(ep, in, s.fd, room);
        s.bytewait = room;
        if (owed(s)) {
            deliver(s);
            continue;
        }
        // While the program reads the device itself - in its waits and as
        // it makes room in its queue, as in a transfer - the reader leaves
        // the bytes to it, and looks again after a while: a reader woken
        // for every arrival would cost two thread switches for each.
        bool leave = room && nowns() - s.mainat.load(std::memory_order_relaxed) < leavems * 1000000LL;
        g.unlock();
        epoll_event evs[2];
        // Bytes that a stopped line (CTS low, XOFF, a far end that reads
        // nothing) did not take are offered to it again now and then.
        int n = epoll_wait(leave ? evonly : ep, evs, 2, leave ? leavems : s.outn ? 50 : -1);
        if (s.outn) retryout(s);
        g.lock();
        awake(s);
        bool woken = false, ready = false, bad = false;
        for (int i = 0; i < n; i++) {
            if (evs[i].data.u32 == 0) woken = true;
            else if (evs[i].events & EPOLLIN) ready = true;
            else if (evs[i].events & (EPOLLHUP | EPOLLERR)) bad = true;
        }
        if (woken) {
            drainev(s);
            if (s.stop) break;
            deliver(s);
            // The main thread may have left the device's new bytes here, and
            // the system then told only the main thread of them.
            ready = true;
        }
        if (s.fd < 0 || !(ready || bad)) continue;
        bool held = s.off < s.len;
        if (ready && s.pendn == 0 && canread(s)) {
            int r = fill(s, true);
            if (r > 0 && !held) deliver(s);   // else it waits for resume()
            if (r < 0) lose(s);
        } else if (bad) {
            lose(s);
        }
    }
    g.unlock();
    close(evonly);
    close(ep);
}

// The program's own step: what the reader holds goes to the receive side,
// then what a write took in and what the device has ready, until the queue
// is full or nothing is left. The reader is woken only where it must see to
// something: a device gone, or room it does not wait for yet. False when
// the reader is busy.
bool step(sline& s) {
    std::unique_lock<std::mutex> g(s.stepm, std::try_to_lock);
    if (!g.owns_lock() || s.stop) return false;
    int r = 1;
    for (;;) {
        deliver(s);
        if (s.off < s.len) break;   // full: the program's next room goes on
        if (s.fd >= 0 && s.pendn == 0) s.mainat.store(nowns(), std::memory_order_relaxed);
        r = fill(s, s.fd >= 0);
        if (r <= 0) break;
    }
    if (r < 0 || (!s.bytewait && s.fd >= 0 && s.pendn == 0 && canread(s))) nudge(s);
    return true;
}

// The main thread's step while it waits, when the device has new bytes: a
// byte that comes while the program waits wakes one thread, not two.
void take(void* arg) {
    sline& s = *(sline*)arg;
    if (!step(s)) nudge(s);
}

// The program made room in its queue.
bool sdeliver(int port) { return ports[port] && step(*ports[port]); }

// A write that waits for the device reads what arrives meanwhile: the
// reader may be waiting for the lock that the writing side holds, and a
// peer that cannot get its bytes out may stop taking ours.
void absorb(sline& s) {
    std::lock_guard<std::mutex> g(s.readm);
    rxrun v;
    v.b.resize(chunk);
    ssize_t n = read(s.fd, v.b.data(), chunk);
    if (n <= 0) return;   // an error is the reader's to see
    v.b.resize((size_t)unmark(s, v.b.data(), (int)n, v.errs, 0));
    if (v.b.empty()) return;   // only the start of a mark
    s.pendn += v.b.size();
    s.pend.push_back(std::move(v));
    eventfd_write(s.ev, 1);
}

// ---- lineops ----

int sopen(int port, const char* dev, char* err, int errlen) {
    sline* s = new sline;
    s->port = port;
    s->dev = dev;
    if (acquire(*s, s->dev, err, errlen) != 0) {
        delete s;
        return -1;
    }
    ioctl(s->fd, TCGETS2, &s->orig);
    s->speed = speedof(s->orig);
    s->lcr = lcrof(s->orig);
    char r[PATH_MAX];
    if (realpath(dev, r)) s->alias = byid(r);
    setup(*s);
    startwatch(*s);
    s->ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->w = {take, s};
    pc_watch(s->fd, &s->w);
    ports[port] = s;
    s->reader = std::thread(readloop, s);
    return 0;
}

void sclose(int port) {
    sline* s = ports[port];
    if (!s) return;
    s->stop = true;
    eventfd_write(s->ev, 1);
    s->reader.join();
    stopwatch(*s);
    if (s->fd >= 0) {
        pc_unwatch(s->fd);
        drainfor(s->fd, 1000);
        ioctl(s->fd, TCSETS2, &s->orig);
        ioctl(s->fd, TIOCNXCL);
        close(s->fd);
    }
    unlock(*s);
    close(s->ev);
    ports[port] = nullptr;
    delete s;
}

void sgetline(int port, long* speed, int* lcr) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.devm);
    termios2 t;
    if (s.fd >= 0 && ioctl(s.fd, TCGETS2, &t) == 0) {
        *speed = speedof(t);
        *lcr = lcrof(t) | (s.brk ? 0x40 : 0);
        return;
    }
    *speed = s.speed;
    *lcr = s.lcr | (s.brk ? 0x40 : 0);
}

void ssetline(int port, long speed, int lcr) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.devm);
    if (speed > 0) s.speed = speed;
    s.lcr = lcr & 0x3F;
    bool brk = (lcr & 0x40) != 0;
    if (s.fd < 0) {
        s.brk = brk;
        return;
    }
    termios2 t;
    if (ioctl(s.fd, TCGETS2, &t) == 0) {
        termios2 want = t;
        format(want, speed, s.lcr);
        // What was sent before goes out in the old format, if the line
        // lets it go within a second. A device that refuses the character
        // format (a pty on newer kernels takes neither 7 bits nor parity)
        // still gets the speed and stop bits.
        drainfor(s.fd, 1000);
        if (ioctl(s.fd, TCSETS2, &want) != 0) {
            const tcflag_t keep = CSIZE | PARENB | PARODD | CMSPAR;
            want.c_cflag = (want.c_cflag & ~keep) | (t.c_cflag & keep);
            ioctl(s.fd, TCSETS2, &want);
        }
        // A speed the device did not take is refused: the line stays as it
        // was, and the program reads the speed back (getline).
        if (speed > 0 && !speedtaken(s.fd, speed)) {
            ioctl(s.fd, TCSETS2, &t);
            s.speed = speedof(t);
            std::string m = "COM" + std::to_string(port + 1) + " " + s.dev + ": the device does not take " +
                            std::to_string(speed) + " bits per second; it stays at " + std::to_string(s.speed);
            uart_tell(port, m.c_str());
        }
    }
    if (brk != s.brk) ioctl(s.fd, brk ? TIOCSBRK : TIOCCBRK);
    s.brk = brk;
}

void ssetmcr(int port, int mcr) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.devm);
    s.mcr = mcr & 0x03;
    if (s.fd >= 0) setmodem(s.fd, s.mcr);
}

// The cached lines. The watcher keeps them fresh where the driver tells of
// changes; a driver that accepts TIOCMIWAIT and never wakes it would leave
// them stale, so a reading older than a second is taken again here.
int smsr(int port) {
    sline& s = *ports[port];
    if (s.lines && nowns() - s.msrat > 1000000000LL && s.devm.try_lock()) {
        if (s.fd >= 0) readmsr(s, s.fd);
        s.devm.unlock();
    }
    return s.msr;
}

void swrite(int port, const uint8_t* p, int n) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.devm);
    if (s.fd < 0) return;   // gone: the bytes are dropped
    bool stopped = !drainout(s);
    if (!stopped) {
        ssize_t k = push(s, p, (size_t)n);
        if (k < 0) return;
        p += k;
        n -= (int)k;
    }
    if (n == 0) return;
    s.out.insert(s.out.end(), p, p + n);
    s.outn = s.out.size();
    // A line that is stopped already holds what comes, up to outcap, at
    // once: the program goes on (screen, clock, Esc) while it waits.
    if (stopped && s.out.size() <= outcap) {
        eventfd_write(s.ev, 1);
        return;
    }
    // Else the write waits as long as the device takes bytes, and at most
    // stallms for one that takes none.
    auto last = std::chrono::steady_clock::now();
    while (!s.out.empty()) {
        auto idle = std::chrono::steady_clock::now() - last;
        int left = stallms - (int)std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
        if (left <= 0) break;
        pollfd pf{s.fd, (short)(POLLOUT | (s.pendn < pendcap ? POLLIN : 0)), 0};
        if (poll(&pf, 1, left) < 0 && errno != EINTR) break;
        if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        if (pf.revents & POLLIN) absorb(s);
        size_t before = s.out.size();
        if ((pf.revents & POLLOUT) && (drainout(s), s.out.size() < before)) last = std::chrono::steady_clock::now();
    }
    if (!s.out.empty()) eventfd_write(s.ev, 1);   // the reader offers the rest again
}

void ssetflow(int port, int flow) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.devm);
    s.flow = flow;
    termios2 t;
    if (s.fd < 0 || ioctl(s.fd, TCGETS2, &t) != 0) return;
    setflow(t, flow);
    ioctl(s.fd, TCSETS2, &t);
}

void sresume(int port) {
    if (ports[port]) nudge(*ports[port]);
}

bool shasdcd(int port) { return ports[port] && ports[port]->lines; }

// Called with the receive side held off: what a waiting write took in
// and the system's input buffer go now, what the reader holds at its next
// step, which the nudge brings about.
void spurge(int port) {
    if (!ports[port]) return;
    sline& s = *ports[port];
    {
        std::lock_guard<std::mutex> g(s.readm);
        s.pend.clear();
        s.pendn = 0;
        s.mark = 0;
        s.purged = true;
    }
    {
        std::lock_guard<std::mutex> g(s.devm);
        if (s.fd >= 0) ioctl(s.fd, TCFLSH, TCIFLUSH);
    }
    nudge(s);
}

}  // namespace

extern const lineops line_serial = {"serial", sopen,  sclose,  sgetline, ssetline, ssetmcr,
                                    smsr,     swrite, sresume, ssetflow, spurge,   sdeliver, shasdcd};

}  // namespace rq5
