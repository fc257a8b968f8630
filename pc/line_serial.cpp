// line_serial.cpp - a serial device through termios: a UART, a USB adapter
// or a pty.
//
// The device is held exclusively against every other serial program at
// once: a UUCP lock file (as minicom takes it), flock (as picocom and tio
// take it) and TIOCEXCL. It runs raw, with CLOCAL (no wait for carrier) and
// without HUPCL (only the program drops DTR). A reader thread per port
// sleeps in epoll and hands what it reads to uart_rx() in big chunks; when
// the receive side is full it keeps the rest and stops reading, so the
// operating system holds the bytes, until resume(). While the program
// waits, the main thread reads the device itself (pc_watch) whenever the
// reader holds nothing: in a transfer the reader never wakes. A watcher
// thread keeps the modem lines in a cache, since reading them can cost a
// USB round trip.
// A device that goes away (an unplugged adapter) leaves the port silent and
// is opened again, with the same settings, once it is back.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"

namespace rq5 {

namespace {

using clk = std::chrono::steady_clock;

const int chunk = 65536;
const size_t pendcap = 4 << 20;   // what a waiting write takes in at most
const int msrbits = TIOCM_CD | TIOCM_RNG | TIOCM_DSR | TIOCM_CTS;

// Standard speeds and their codes; any other speed goes as BOTHER.
const struct {
    long speed;
    unsigned code;
} speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const unsigned sizes[4] = {CS5, CS6, CS7, CS8};

struct sline {
    int port = 0;
    std::string dev;              // as the settings name it
    std::string alias;            // its /dev/serial/by-id name, to find it again
    std::mutex m;                 // fd, locks and settings, against a reopen
    int fd = -1;                  // -1 while the device is gone
    std::vector<std::string> locks;   // lock files made for it
    termios2 orig{};              // as found at the first open, given back at close
    long speed = 0;               // the line as set (and set again after a reopen)
    int lcr = 0x03;
    int mcr = -1;                 // DTR and RTS once set; -1: as the device has them
    bool brk = false;
    std::atomic<int> msr{0};
    std::atomic<long long> msrat{0};   // when msr was last read, steady ns
    std::atomic<bool> lines{false};   // the device has modem lines
    int ev = -1;                  // eventfd: resume, stop and work for the reader
    std::atomic<bool> stop{false};
    std::thread reader;
    std::mutex sm;                // one step of reading and delivering at a time
    line_watch w{};               // the main thread's read, while it waits
    uint8_t buf[chunk];
    int off = 0, len = 0;         // bytes read and not yet taken
    std::mutex rm;                // reading the device, and pend
    std::deque<std::vector<uint8_t>> pend;   // read by a waiting write, due after buf
    std::atomic<size_t> pendn{0};
    std::thread watcher;
    std::mutex wm;
    std::condition_variable wcv;
    bool wstop = false, wdone = false;
};

sline* ports[4];

long long nowns() { return clk::now().time_since_epoch().count(); }

// ---- exclusive access ----

const char* lockdir() {
    struct stat st;
    return stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/var/lock";
}

// The name of a device's lock file as minicom makes it: the path below
// /dev with '/' as '_' (/dev/pts/3: LCK..pts_3), else the last part.
std::string lockname(const std::string& p) {
    if (p.compare(0, 5, "/dev/") == 0) {
        std::string n = p.substr(5);
        for (char& c : n)
            if (c == '/') c = '_';
        return n;
    }
    size_t i = p.rfind('/');
    return i == std::string::npos ? p : p.substr(i + 1);
}

bool alive(long pid) { return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM); }

// The PID in a lock file: ASCII as minicom writes it, or a binary int as
// older programs do; 0 when there is none.
long lockpid(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char b[32] = {};
    ssize_t n = read(fd, b, sizeof b - 1);
    close(fd);
    if (n <= 0) return 0;
    char* end;
    long pid = std::strtol(b, &end, 10);
    if (end != b) return pid;
    if (n == 4) {
        int32_t v;
        std::memcpy(&v, b, 4);
        return v;
    }
    return 0;
}

void unlock(sline& s) {
    for (auto& l : s.locks) unlink(l.c_str());
    s.locks.clear();
}

// Lock files for the device node and, when it was named by a link in /dev
// (/dev/serial/by-id/..., a udev rule's name), for the link as well.
// A lock file of a process that is gone is removed. Returns the PID of a
// live holder, or 0 when the locks are ours (or cannot be made at all).
long lockfiles(sline& s, const std::string& path, const std::string& node) {
    std::vector<std::string> names = {lockname(node)};
    if (path.compare(0, 5, "/dev/") == 0 && lockname(path) != names[0]) names.push_back(lockname(path));
    std::string dir = lockdir();
    for (auto& n : names) {
        std::string f = dir + "/LCK.." + n;
        for (int tries = 0; tries < 2; tries++) {
            int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                char b[16];
                int k = std::snprintf(b, sizeof b, "%10ld\n", (long)getpid());
                bool ok = write(fd, b, k) == k;
                close(fd);
                if (ok) s.locks.push_back(f);
                else unlink(f.c_str());
                break;
            }
            if (errno != EEXIST) break;   // no lock directory we may write
            long pid = lockpid(f);
            if (alive(pid)) {
                unlock(s);
                return pid;
            }
            unlink(f.c_str());
        }
    }
    return 0;
}

// Another process that has the device open: the flock holder from
// /proc/locks, else any process with it among its descriptors.
long holder(const struct stat& dev) {
    long self = getpid();
    if (FILE* f = std::fopen("/proc/locks", "re")) {
        char line[256];
        long found = 0;
        while (!found && std::fgets(line, sizeof line, f)) {
            long pid;
            unsigned maj, min;
            unsigned long ino;
            if (std::sscanf(line, "%*d: FLOCK %*s %*s %ld %x:%x:%lu", &pid, &maj, &min, &ino) == 4 &&
                ino == dev.st_ino && maj == major(dev.st_dev) && min == minor(dev.st_dev) && pid != self)
                found = pid;
        }
        std::fclose(f);
        if (found) return found;
    }
    DIR* d = opendir("/proc");
    if (!d) return 0;
    long found = 0;
    while (dirent* e = readdir(d)) {
        long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid <= 0 || pid == self) continue;
        std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* fd = opendir(fds.c_str());
        if (!fd) continue;
        while (dirent* x = readdir(fd)) {
            struct stat st;
            if (x->d_name[0] != '.' && stat((fds + "/" + x->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
                found = pid;
                break;
            }
        }
        closedir(fd);
        if (found) break;
    }
    closedir(d);
    return found;
}

void inuse(long pid, char* err, int errlen) {
    if (pid) std::snprintf(err, errlen, "in use by PID %ld", pid);
    else std::snprintf(err, errlen, "in use");
}

// Opens and locks the device at `path` into s.fd; 0, or -1 with the reason.
int acquire(sline& s, const std::string& path, char* err, int errlen) {
    char r[PATH_MAX];
    if (!realpath(path.c_str(), r)) {
        std::snprintf(err, errlen, "%s", errno == ENOENT || errno == ENOTDIR ? "no such device" : strerror(errno));
        return -1;
    }
    std::string node = r;
    struct stat st;
    if (stat(r, &st) != 0 || !S_ISCHR(st.st_mode)) {
        std::snprintf(err, errlen, "not a serial device");
        return -1;
    }
    if (long pid = lockfiles(s, path, node)) {
        inuse(pid, err, errlen);
        return -1;
    }
    int fd = open(r, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENXIO || e == ENODEV) {
            std::snprintf(err, errlen, "no such device");
        } else if (e == EACCES || e == EPERM) {
            group* g = (st.st_mode & S_IRWXG) ? getgrgid(st.st_gid) : nullptr;
            std::snprintf(err, errlen, "permission denied (add yourself to the %s group)",
                          g && std::strcmp(g->gr_name, "root") ? g->gr_name : "dialout");
        } else if (e == EBUSY) {
            inuse(holder(st), err, errlen);
        } else {
            std::snprintf(err, errlen, "%s", strerror(e));
        }
        unlock(s);
        return -1;
    }
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        std::snprintf(err, errlen, "not a serial device");
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        inuse(errno == EWOULDBLOCK ? holder(st) : 0, err, errlen);
    } else {
        ioctl(fd, TIOCEXCL);
        s.fd = fd;
        return 0;
    }
    close(fd);
    unlock(s);
    return -1;
}

// ---- the line ----

long speedof(const termios2& t) {
    unsigned c = t.c_cflag & CBAUD;
    if (c == BOTHER) return (long)t.c_ospeed;
    for (auto& e : speeds)
        if (e.code == c) return e.speed;
    return 0;
}

int lcrof(const termios2& t) {
    int l = 0;
    for (int i = 0; i < 4; i++)
        if ((t.c_cflag & CSIZE) == sizes[i]) l = i;
    if (t.c_cflag & CSTOPB) l |= 0x04;
    if (t.c_cflag & PARENB) {
        l |= 0x08;
        if (!(t.c_cflag & PARODD)) l |= 0x10;
        if (t.c_cflag & CMSPAR) l |= 0x20;
    }
    return l;
}

void rawmode(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                   IXANY | IXOFF | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN | TOSTOP);
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Speed and format into t. Speed 0 (a divisor of 0) has no rate: the line
// keeps the speed it has rather than take B0, which would drop DTR.
void format(termios2& t, long speed, int lcr) {
    if (speed > 0) {
        unsigned code = BOTHER;
        for (auto& e : speeds)
            if (e.speed == speed) code = e.code;
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= code;
        t.c_ospeed = t.c_ispeed = (speed_t)speed;
    }
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= sizes[lcr & 0x03];
    if (lcr & 0x04) t.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
        t.c_cflag |= PARENB;
        if (!(lcr & 0x10)) t.c_cflag |= PARODD;
        if (lcr & 0x20) t.c_cflag |= CMSPAR;   // mark with PARODD, space without
    }
}

void setmodem(int fd, int mcr) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, (mcr & 0x01) ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(fd, (mcr & 0x02) ? TIOCMBIS : TIOCMBIC, &rts);
}

// Reads the modem lines into the cache; wakes the program when they changed.
void readmsr(sline& s, int fd) {
    int b;
    if (ioctl(fd, TIOCMGET, &b) != 0) return;
    int v = (b & TIOCM_CD ? 0x80 : 0) | (b & TIOCM_RNG ? 0x40 : 0) | (b & TIOCM_DSR ? 0x20 : 0) |
            (b & TIOCM_CTS ? 0x10 : 0);
    s.msrat = nowns();
    if (s.msr.exchange(v) != v) pc_wake();
}

// ---- the modem line watcher ----

void nothing(int) {}

// The watcher sleeps in TIOCMIWAIT, which only a signal interrupts.
int wakesig() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_handler = nothing;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGURG, &sa, nullptr);
    });
    return SIGURG;
}

void watch(sline* s, int fd) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(s->wm);
            if (s->wstop) break;
        }
        if (ioctl(fd, TIOCMIWAIT, msrbits) == 0) {
            readmsr(*s, fd);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EIO) break;   // gone; the reader sees it too
        // No change notice from this driver: look again twice a second.
        std::unique_lock<std::mutex> l(s->wm);
        while (!s->wstop) {
            s->wcv.wait_for(l, std::chrono::milliseconds(500));
            if (!s->wstop) readmsr(*s, fd);
        }
        break;
    }
    std::lock_guard<std::mutex> g(s->wm);
    s->wdone = true;
    s->wcv.notify_all();
}

void startwatch(sline& s) {
    int b;
    s.lines = ioctl(s.fd, TIOCMGET, &b) == 0;
    if (!s.lines) {
        if (s.msr.exchange(0)) pc_wake();
        return;
    }
    readmsr(s, s.fd);
    wakesig();
    s.wstop = s.wdone = false;
    s.watcher = std::thread(watch, &s, s.fd);
}

void stopwatch(sline& s) {
    if (!s.watcher.joinable()) return;
    std::unique_lock<std::mutex> l(s.wm);
    s.wstop = true;
    s.wcv.notify_all();
    // A signal that comes just before the thread enters TIOCMIWAIT is lost;
    // it is sent again until the thread is out.
    while (!s.wdone) {
        pthread_kill(s.watcher.native_handle(), wakesig());
        s.wcv.wait_for(l, std::chrono::milliseconds(20));
    }
    l.unlock();
    s.watcher.join();
}

// ---- open, lose, reopen ----

// The device with the line as it was set: raw, speed, format, break, DTR
// and RTS. Called with s.m held and s.fd open.
void setup(sline& s) {
    termios2 t;
    ioctl(s.fd, TCGETS2, &t);
    rawmode(t);
    format(t, s.speed, s.lcr);
    ioctl(s.fd, TCSETS2, &t);
    if (s.brk) ioctl(s.fd, TIOCSBRK);
    if (s.mcr >= 0) setmodem(s.fd, s.mcr);
}

// The device went away: the port is silent, its carrier off, until reopen.
void lose(sline& s) {
    stopwatch(s);
    std::lock_guard<std::mutex> g(s.m);
    pc_unwatch(s.fd);
    close(s.fd);
    s.fd = -1;
    unlock(s);
    if (s.msr.exchange(0)) pc_wake();
}

bool reopen(sline& s) {
    std::lock_guard<std::mutex> g(s.m);
    char err[200];
    bool ok = (!s.alias.empty() && acquire(s, s.alias, err, sizeof err) == 0) || acquire(s, s.dev, err, sizeof err) == 0;
    if (!ok) return false;
    setup(s);
    startwatch(s);
    pc_watch(s.fd, &s.w);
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

// ---- the reader ----

void drainev(sline& s) {
    eventfd_t v;
    eventfd_read(s.ev, &v);
}

void deliver(sline& s) {
    if (s.off == s.len) return;
    s.off += uart_rx(s.port, s.buf + s.off, s.len - s.off);
    if (s.off == s.len) s.off = s.len = 0;
}

// Whether buf takes more from the device: there is room after what it
// holds, or half of it is taken and what is left moves down.
bool canread(const sline& s) { return s.len < chunk || s.off >= chunk / 2; }

// Next bytes into buf, oldest first: what a waiting write took in once buf
// is empty, else the device, after what buf holds. 1 when there are new
// ones, 0 when none, -1 when the device went away.
int fill(sline& s, bool device) {
    std::lock_guard<std::mutex> g(s.rm);
    if (!s.pend.empty()) {
        if (s.off < s.len) return 0;
        std::vector<uint8_t>& v = s.pend.front();
        std::memcpy(s.buf, v.data(), v.size());
        s.off = 0;
        s.len = (int)v.size();
        s.pendn -= v.size();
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
        s.off = 0;
    }
    ssize_t n = read(s.fd, s.buf + s.len, chunk - s.len);
    if (n > 0) {
        s.len += (int)n;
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
    devwait in;
    std::unique_lock<std::mutex> g(s.sm);
    while (!s.stop) {
        if (s.off == s.len && fill(s, false) > 0) {
            deliver(s);
            continue;
        }
        if (s.fd < 0) {
            // Gone: held bytes still go out on resume; the device is looked
            // for about once a second. Its close took it out of ep.
            in = {};
            g.unlock();
            pollfd pe{s.ev, POLLIN, 0};
            int r = poll(&pe, 1, 1000);
            g.lock();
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
        g.unlock();
        epoll_event evs[2];
        int n = epoll_wait(ep, evs, 2, -1);
        g.lock();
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
    close(ep);
}

// The main thread's step, while it waits: the device's new bytes, when the
// reader holds none. Anything else - bytes held, a write's bytes, the
// reader busy, the device gone - is the reader's, which is woken for it.
void take(void* arg) {
    sline& s = *(sline*)arg;
    std::unique_lock<std::mutex> g(s.sm, std::try_to_lock);
    if (g.owns_lock() && !s.stop && s.fd >= 0 && s.off == s.len && s.pendn == 0) {
        int r = fill(s, true);
        if (r == 0) return;
        if (r > 0) {
            deliver(s);
            if (s.off == s.len && s.len < chunk) return;
        }
    }
    eventfd_write(s.ev, 1);
}

// A write that waits for the device reads what arrives meanwhile: the
// reader may be waiting for the lock that the writing side holds, and a
// peer that cannot get its bytes out may stop taking ours.
void absorb(sline& s) {
    std::lock_guard<std::mutex> g(s.rm);
    std::vector<uint8_t> v(chunk);
    ssize_t n = read(s.fd, v.data(), chunk);
    if (n <= 0) return;   // an error is the reader's to see
    v.resize((size_t)n);
    s.pendn += (size_t)n;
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
        ioctl(s->fd, TCSETSW2, &s->orig);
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
    std::lock_guard<std::mutex> g(s.m);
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
    std::lock_guard<std::mutex> g(s.m);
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
        // What was sent before goes out in the old format. A device that
        // refuses the character format (a pty on newer kernels takes
        // neither 7 bits nor parity) still gets the speed and stop bits.
        if (ioctl(s.fd, TCSETSW2, &want) != 0) {
            const tcflag_t keep = CSIZE | PARENB | PARODD | CMSPAR;
            want.c_cflag = (want.c_cflag & ~keep) | (t.c_cflag & keep);
            ioctl(s.fd, TCSETSW2, &want);
        }
    }
    if (brk != s.brk) ioctl(s.fd, brk ? TIOCSBRK : TIOCCBRK);
    s.brk = brk;
}

void ssetmcr(int port, int mcr) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.m);
    s.mcr = mcr & 0x03;
    if (s.fd >= 0) setmodem(s.fd, s.mcr);
}

// The cached lines. The watcher keeps them fresh where the driver tells of
// changes; a driver that accepts TIOCMIWAIT and never wakes it would leave
// them stale, so a reading older than a second is taken again here.
int smsr(int port) {
    sline& s = *ports[port];
    if (s.lines && nowns() - s.msrat > 1000000000LL && s.m.try_lock()) {
        if (s.fd >= 0) readmsr(s, s.fd);
        s.m.unlock();
    }
    return s.msr;
}

void swrite(int port, const uint8_t* p, int n) {
    sline& s = *ports[port];
    std::lock_guard<std::mutex> g(s.m);
    while (n > 0 && s.fd >= 0) {
        ssize_t k = write(s.fd, p, n);
        if (k > 0) {
            p += k;
            n -= (int)k;
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno != EAGAIN) return;   // gone: the rest is dropped
        pollfd pf{s.fd, (short)(POLLOUT | (s.pendn < pendcap ? POLLIN : 0)), 0};
        if (poll(&pf, 1, -1) < 0 && errno != EINTR) return;
        if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        if (pf.revents & POLLIN) absorb(s);
    }
}

void sresume(int port) {
    if (ports[port]) eventfd_write(ports[port]->ev, 1);
}

}  // namespace

extern const lineops line_serial = {"serial", sopen, sclose, sgetline, ssetline, ssetmcr, smsr, swrite, sresume};

}  // namespace rq5
