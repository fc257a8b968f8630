// serial.cpp - the serial backend on real ptys (socat pairs), driven as the
// program drives it: through the driver and the UART model.
#include <asm/termbits.h>
#include <algorithm>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "rq5lib.h"
#include "line.h"
#include "pty.h"

using namespace rq5;

// A pty keeps neither data bits nor parity (the kernel puts CS8 and clears
// PARENB on every change), so the control flags the backend asks of the
// driver are recorded on their way; every call goes on to the kernel.
std::atomic<unsigned> askedcflag{0};

// A pty has no modem lines and no break either. While `on`, the pty with
// the device number `rdev` answers those calls from here as a driver with
// modem lines would; TIOCMIWAIT sleeps in poll() on a pipe until the lines
// change, so that a signal ends it as it ends the real one.
struct {
    std::atomic<bool> on{false};
    std::atomic<bool> iwait{true};   // the driver tells of changes
    dev_t rdev = 0;
    std::atomic<int> lines{0};       // TIOCM_* bits
    std::atomic<bool> brk{false};
    int change[2] = {-1, -1};
    std::atomic<long> maxspeed{0};   // a faster speed leaves the device as it was; 0 none
} mock;

bool mocked(int fd) {
    struct stat st;
    return mock.on && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == mock.rdev;
}

// The far end's modem lines change.
void mockset(int lines) {
    mock.lines = (mock.lines & (TIOCM_DTR | TIOCM_RTS)) | lines;
    if (write(mock.change[1], "x", 1) != 1) std::abort();
}

extern "C" int ioctl(int fd, unsigned long req, ...) noexcept {
    va_list ap;
    va_start(ap, req);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (req == TCSETS2 || req == TCSETSW2) askedcflag = static_cast<termios2*>(arg)->c_cflag;
    if (mocked(fd) && (req == TCSETS2 || req == TCSETSW2) && mock.maxspeed &&
        (long)static_cast<termios2*>(arg)->c_ospeed > mock.maxspeed)
        return 0;
    if (mocked(fd)) switch (req) {
        case TIOCMGET: *static_cast<int*>(arg) = mock.lines; return 0;
        case TIOCMBIS: mock.lines |= *static_cast<int*>(arg); return 0;
        case TIOCMBIC: mock.lines &= ~*static_cast<int*>(arg); return 0;
        case TIOCSBRK: mock.brk = true; return 0;
        case TIOCCBRK: mock.brk = false; return 0;
        case TIOCMIWAIT: {
            if (!mock.iwait) {
                errno = ENOTTY;
                return -1;
            }
            pollfd p{mock.change[0], POLLIN, 0};
            if (poll(&p, 1, -1) < 0) return -1;
            char c;
            return read(mock.change[0], &c, 1) == 1 ? 0 : -1;
        }
        default: break;
        }
    return (int)syscall(SYS_ioctl, fd, req, arg);
}

// A pty makes no line errors either. While `on`, a read of the pty with
// the device number `rdev` that brings bytes brings the next of `reads`
// instead, as a driver hands over marked bytes; the far end sends one byte
// for each, so that the reader wakes as it would.
struct {
    std::atomic<bool> on{false};
    dev_t rdev = 0;
    std::mutex m;
    std::deque<std::string> reads;
    std::atomic<int> done{0};
} rxmock;

extern "C" ssize_t read(int fd, void* b, size_t n) {
    using fn = ssize_t (*)(int, void*, size_t);
    static fn real = (fn)dlsym(RTLD_NEXT, "read");
    ssize_t k = real(fd, b, n);
    struct stat st;
    if (k <= 0 || !rxmock.on || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != rxmock.rdev) return k;
    std::lock_guard<std::mutex> g(rxmock.m);
    if (rxmock.reads.empty()) return k;
    std::string r = rxmock.reads.front();
    rxmock.reads.pop_front();
    if (r.size() > n) std::abort();
    std::memcpy(b, r.data(), r.size());
    rxmock.done++;
    return (ssize_t)r.size();
}

namespace {

const int lcrreg = 0x3FB, msrreg = 0x3FE;

// The far end of the pair, as the device at the other end of the cable.
struct farend {
    int fd;
    explicit farend(const std::string& path) {
        shell("stty -F '" + path + "' raw -echo");
        fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~farend() { close(fd); }
    void send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t k = write(fd, s.data() + off, s.size() - off);
            if (k <= 0) return;
            off += (size_t)k;
        }
    }
    // Reads until n bytes came or nothing came for `secs` seconds.
    std::string take(size_t n, int secs = 10) {
        std::string got;
        char b[65536];
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, secs * 1000) <= 0) break;
            ssize_t k = read(fd, b, sizeof b);
            if (k <= 0) break;
            got.append(b, (size_t)k);
        }
        return got;
    }
};

std::string noise(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

std::string base(const std::string& p) { return p.substr(p.rfind('/') + 1); }
// The lock file of a device in /dev, as minicom names it (/dev/pts/3: LCK..pts_3).
std::string lockfile(const std::string& dev) {
    std::string n = dev.substr(5);
    for (char& c : n)
        if (c == '/') c = '_';
    return "/run/lock/LCK.." + n;
}

// A PID that belonged to a process and is free now.
pid_t deadpid() {
    pid_t p = spawn({"true"});
    waitpid(p, nullptr, 0);
    return p;
}

void writelock(const std::string& path, long pid) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%10ld\n", pid);
    std::fclose(f);
}

class Serial : public ::testing::Test {
protected:
    ptypair pair;
    std::string node;
    std::string devdir;    // a directory below /dev (/dev/shm) for ...
    std::string devlink;   // ... a name in /dev for the pty, as udev gives adapters

    void SetUp() override {
        ASSERT_NE(pair.pid, -1);
        node = ptypair::node(pair.a);
        ASSERT_FALSE(node.empty()) << "socat made no pty pair";
        setenv("RQ5TERM_COM1", pair.a.c_str(), 1);
        devdir = "/dev/shm/" + base(pair.tmp.dir);
        std::string l = devdir + "/tty";
        if (mkdir(devdir.c_str(), 0755) == 0 && symlink(node.c_str(), l.c_str()) == 0) devlink = l;
    }
    void TearDown() override {
        uart_closeall();
        mock.on = false;
        rxmock.on = false;
        unsetenv("RQ5TERM_COM1");
        unsetenv("RQ5TERM_COM2");
        unlink((devdir + "/tty").c_str());
        rmdir(devdir.c_str());
    }

    // Opens COM1 as the program does: the first register access opens the
    // backend; null when it opened, else what the user is told.
    const char* open1() {
        pc_inb(lcrreg);
        return pc_portmsg(0);
    }
    void install() {
        ASSERT_EQ(open1(), nullptr);
        v24setintr(0);
    }
    // Takes n bytes from COM1's queue, as they come.
    std::string drain(size_t n) {
        std::string got;
        while (got.size() < n && waitfor([] { return v24qsize(0) > 0; }))
            while (v24qsize(0)) got += (char)v24qget(0);
        return got;
    }
    // The line as the driver sets it, with any line-control value.
    void setline(long speed, int lcr) {
        int div = speed > 0 ? (int)(115200 / speed) : 0;
        pc_outb(lcrreg, lcr | 0x80);
        pc_outb(0x3F8, div & 0xFF);
        pc_outb(0x3F9, div >> 8);
        pc_outb(lcrreg, lcr);
    }
};

// ---- line parameters ----

// The speed the tty holds, read on a descriptor of its own.
long ptyspeed(const std::string& node) {
    const struct {
        unsigned code;
        long speed;
    } codes[] = {{B300, 300}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
                 {B38400, 38400}, {B115200, 115200}};
    int fd = open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios2 t{};
    ioctl(fd, TCGETS2, &t);
    close(fd);
    unsigned c = t.c_cflag & CBAUD;
    if (c == BOTHER) return (long)t.c_ospeed;
    for (auto& e : codes)
        if (e.code == c) return e.speed;
    return -1;
}

TEST_F(Serial, LineParametersReachTheDevice) {
    const unsigned fmt = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    const struct {
        long speed;
        int lcr;
        long holds;          // the speed the tty then has
        unsigned cflag;      // the format asked of the driver
        const char* stop;    // as stty shows it
    } cases[] = {
        {4800, 0x03, 4800, CS8, "-cstopb"},
        {9600, 0x1A, 9600, CS7 | PARENB, "-cstopb"},
        {9600, 0x0E, 9600, CS7 | PARENB | PARODD | CSTOPB, "cstopb"},
        {300, 0x04, 300, CS5 | CSTOPB, "cstopb"},
        {115200, 0x09, 115200, CS6 | PARENB | PARODD, "-cstopb"},
        {1200, 0x2B, 1200, CS8 | PARENB | PARODD | CMSPAR, "-cstopb"},   // mark
        {1200, 0x3B, 1200, CS8 | PARENB | CMSPAR, "-cstopb"},            // space
        {16457, 0x03, 16457, CS8, "-cstopb"},   // divisor 7: no standard rate
        // Divisor 0 has no rate: the speed stays, the format follows.
        {0, 0x1A, 16457, CS7 | PARENB, "-cstopb"},
    };
    install();
    for (auto& c : cases) {
        setline(c.speed, c.lcr);
        std::string s = pair.stty();
        SCOPED_TRACE(std::to_string(c.speed) + " lcr " + std::to_string(c.lcr) + ": " + s);
        EXPECT_EQ(ptyspeed(node), c.holds);
        EXPECT_EQ(askedcflag & fmt, c.cflag);
        EXPECT_NE(s.find(std::string(" ") + c.stop + " "), std::string::npos);
        if (c.holds != 16457) {
            EXPECT_NE(s.find("speed " + std::to_string(c.holds) + " baud"), std::string::npos);
        }
    }
}

TEST_F(Serial, RawLineWithoutCarrierWaitOrHangUpOnClose) {
    install();
    std::string s = pair.stty();
    for (const char* f : {"-icanon", "-echo", "-isig", "-opost", "-icrnl", "-ixon", "-ixoff", "-istrip", "clocal", "-hupcl",
                          "-crtscts", "cread", "parmrk", "inpck", "-ignpar", "-ignbrk", "-brkint"})
        EXPECT_NE(s.find(std::string(" ") + f + " "), std::string::npos) << f << " in " << s;
}

TEST_F(Serial, LineAsFoundIsReadBack) {
    shell("stty -F '" + pair.a + "' 2400 cstopb");
    ASSERT_EQ(open1(), nullptr);
    long speed;
    int dbits, parity, stopbits;
    v24getcom(0, &speed, &dbits, &parity, &stopbits);
    EXPECT_EQ(speed, 2400);
    EXPECT_EQ(dbits, 8);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(stopbits, 2);
}

// ---- bytes ----

// Both ways at once, more than the ptys hold: while the program's write
// waits for the peer, the peer (socat) waits to hand over its own bytes.
TEST_F(Serial, BytesBothWays) {
    install();
    farend far(pair.b);
    std::string in = noise(1 << 20, 1), out = noise(1 << 20, 2);
    std::thread sender([&] { far.send(in); });
    std::string got;
    std::thread taker([&] { got = far.take(out.size()); });
    v24sendarray(0, (const unsigned char*)out.data(), (int)out.size());
    uart_flush();
    std::string rx = drain(in.size());
    sender.join();
    taker.join();
    EXPECT_TRUE(rx == in) << "received " << rx.size() << " of " << in.size();
    EXPECT_TRUE(got == out) << "far end got " << got.size() << " of " << out.size();
}

// A far end that stops reading: every write comes back within a bound
// (the program goes on: screen, clock, Esc), and once it reads again every
// byte arrives in order. (socat, stuck on the far side, takes nothing from
// the far end meanwhile, so the receive side is not looked at here.)
TEST_F(Serial, StoppedLineHoldsTheWritesAndLosesNothing) {
    install();
    farend far(pair.b);
    std::string out = noise(256 << 10, 4);
    double slowest = 0;
    for (size_t i = 0; i < out.size(); i += 4096) {
        auto t0 = std::chrono::steady_clock::now();
        v24sendarray(0, (const unsigned char*)out.data() + i, 4096);
        uart_flush();
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    EXPECT_LT(slowest, 2.0) << "a write waited without a bound";
    std::string got = far.take(out.size());
    EXPECT_EQ(got.size(), out.size());
    EXPECT_TRUE(got == out) << "in order";
}

// Sends `in` from the far end in bursts of up to `most` bytes, with a pause
// of up to `pause` microseconds after each; gives up when nothing is taken
// for five seconds, so that a line that stopped fails the test, not hangs it.
void sendpaced(farend& far, const std::string& in, unsigned seed, size_t most, unsigned pause) {
    fcntl(far.fd, F_SETFL, O_NONBLOCK);
    std::mt19937 g(seed);
    for (size_t off = 0; off < in.size();) {
        pollfd p{far.fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        ssize_t put = write(far.fd, in.data() + off, std::min<size_t>(in.size() - off, 1 + g() % most));
        if (put < 0 && errno == EAGAIN) continue;
        if (put <= 0) return;
        off += (size_t)put;
        if (pause) std::this_thread::sleep_for(std::chrono::microseconds(100 + g() % pause));
    }
}

// A full queue stops the reader; the operating system holds the rest and
// every byte comes, in order, as the queue is emptied.
TEST_F(Serial, FullQueueLosesNothing) {
    install();
    farend far(pair.b);
    std::string in = noise(1 << 20, 3);
    std::thread sender([&] { sendpaced(far, in, 3, 65536, 0); });
    int stalls = uart_stalls(0);
    std::string rx = takeslowly(0, in.size());
    sender.join();
    EXPECT_GT(uart_stalls(0) - stalls, 10) << "the queue never stopped the reader";
    EXPECT_TRUE(rx == in) << "received " << rx.size() << " of " << in.size();
}

// Clearing the queue while the reader holds what the full queue could not
// take, and the system holds more: none of it comes back afterwards. The
// far end is the pty's master itself, so that no relay holds bytes of its
// own on the way, as a cable holds none.
TEST_F(Serial, ClearedQueueDropsWhatTheLineHolds) {
    int far = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    ASSERT_EQ(grantpt(far), 0);
    ASSERT_EQ(unlockpt(far), 0);
    setenv("RQ5TERM_COM1", ptsname(far), 1);
    install();
    fcntl(far, F_SETFL, O_NONBLOCK);
    std::string old(256 << 10, 'o');
    size_t put = 0;
    auto last = std::chrono::steady_clock::now();
    while (put < old.size() && std::chrono::steady_clock::now() - last < std::chrono::milliseconds(300)) {
        ssize_t k = write(far, old.data() + put, old.size() - put);
        if (k > 0) {
            put += (size_t)k;
            last = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(waitfor([] { return v24qsize(0) == 2047; }));
    ASSERT_GT(put, 16384u) << "the line holds more than the queue";
    v24qclear(0);
    ASSERT_EQ(write(far, "NEW", 3), 3);
    EXPECT_EQ(drain(3), "NEW") << "old bytes came back";
    EXPECT_FALSE(waitfor([] { return v24qsize(0) > 0; }, 0.5)) << "more came";
    uart_closeall();
    close(far);
}


// Bytes that come while the program waits are read by the program's own
// thread, those that come while it is busy by the reader. Taking turns at
// random, they lose, double and reorder none.
TEST_F(Serial, WaitingAndBusyProgramTakeTurns) {
    install();
    farend far(pair.b);
    std::string in = noise(256 << 10, 5);
    std::thread sender([&] { sendpaced(far, in, 6, 3000, 1000); });
    std::mt19937 g(7);
    std::string rx;
    unsigned char c;
    while (rx.size() < in.size() && v24getc(0, &c, 36)) {
        rx += (char)c;
        if (g() % 16384 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    sender.join();
    EXPECT_TRUE(rx == in) << "received " << rx.size() << " of " << in.size();
}

// Bytes that come just after the program read the device itself, while
// it neither waits nor makes room, reach the queue all the same: the
// reader leaves the device to the program only for a moment.
TEST_F(Serial, BusyProgramAfterItsOwnReadStillGetsItsBytes) {
    install();
    farend far(pair.b);
    unsigned char c;
    for (int round = 0; round < 20; round++) {
        ASSERT_EQ(write(far.fd, "a", 1), 1);
        ASSERT_TRUE(v24getc(0, &c, 36));   // the program's wait reads it
        ASSERT_EQ(c, 'a');
        ASSERT_EQ(write(far.fd, "bcd", 3), 3);
        EXPECT_TRUE(waitfor([] { return v24qsize(0) == 3; })) << round;
        while (v24getc(0, &c, 0)) {
        }
    }
}

// A flood, as the main loop takes it: the queue fills while the program
// draws, the program empties it and waits for the next byte while the
// reader still holds what did not fit. The line goes on to the end.
TEST_F(Serial, FloodWithFullQueuesAndWaits) {
    install();
    farend far(pair.b);
    std::string in = noise(4 << 20, 8);
    std::thread sender([&] { sendpaced(far, in, 9, 1 << 16, 0); });
    std::string rx;
    unsigned char c;
    while (rx.size() < in.size() && v24getc(0, &c, 36)) {
        rx += (char)c;
        waitfor([&] { return v24qsize(0) == 2047 || rx.size() + v24qsize(0) >= in.size(); }, 0.01);
        while (v24getc(0, &c, 0)) rx += (char)c;
    }
    sender.join();
    EXPECT_TRUE(rx == in) << "received " << rx.size() << " of " << in.size();
}

TEST_F(Serial, PtyReadsCarrierOff) {
    install();
    s1(0, 1);
    s2(0, 1);
    EXPECT_EQ(pc_inb(msrreg) & 0x80, 0);
    EXPECT_EQ(pc_portdcd(0), 0) << "a pty has no carrier line to tell";
    EXPECT_EQ(pc_portup(0), 1);
}

// A speed the device does not take: read back, refused, the line kept
// and the program told.
TEST_F(Serial, SpeedTheDeviceDidNotTakeIsRefused) {
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    mock.rdev = st.st_rdev;
    mock.maxspeed = 921600;
    mock.on = true;
    install();
    v24setcom(0, 115200, 8, 0, 1);
    EXPECT_EQ(ptyspeed(node), 115200);
    v24setcom(0, 4000000, 8, 0, 1);
    long sp;
    int d, p, sb;
    v24getcom(0, &sp, &d, &p, &sb);
    EXPECT_EQ(sp, 115200) << "the divisor shows the speed kept";
    EXPECT_EQ(ptyspeed(node), 115200);
    const char* m = pc_portmsg(0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m).find("the device does not take 4000000 bits per second; it stays at 115200"),
              std::string::npos) << m;
    v24setcom(0, 921600, 8, 0, 1);
    v24getcom(0, &sp, &d, &p, &sb);
    EXPECT_EQ(sp, 921600) << "one it takes stands";
    EXPECT_EQ(pc_portmsg(0), nullptr);
    mock.maxspeed = 0;
}

// ---- modem lines (mocked: a pty has none) ----

TEST_F(Serial, ModemLinesAndBreak) {
    for (bool iwait : {true, false}) {
        SCOPED_TRACE(iwait ? "driver tells of changes" : "driver does not tell");
        struct stat st;
        ASSERT_EQ(stat(node.c_str(), &st), 0);
        ASSERT_EQ(pipe(mock.change), 0);
        mock.rdev = st.st_rdev;
        mock.lines = 0;
        mock.iwait = iwait;
        mock.on = true;
        install();
        EXPECT_EQ(pc_portdcd(0), 1) << "a device with modem lines tells its carrier";
        const struct {
            int dtr, rts, lines;
        } outs[] = {{1, 0, TIOCM_DTR}, {0, 1, TIOCM_RTS}, {1, 1, TIOCM_DTR | TIOCM_RTS}, {0, 0, 0}};
        for (auto& c : outs) {
            s1(0, c.dtr);
            s2(0, c.rts);
            EXPECT_EQ(mock.lines & (TIOCM_DTR | TIOCM_RTS), c.lines) << "DTR " << c.dtr << " RTS " << c.rts;
        }
        const struct {
            int lines, msr;
        } ins[] = {{TIOCM_CD, 0x80}, {TIOCM_RNG, 0x40}, {TIOCM_DSR, 0x20}, {TIOCM_CTS, 0x10},
                   {TIOCM_CD | TIOCM_CTS, 0x90}, {0, 0}};
        for (auto& c : ins) {
            mockset(c.lines);
            EXPECT_TRUE(waitfor([&] { return (pc_inb(msrreg) & 0xF0) == c.msr; })) << std::hex << c.msr;
        }
        // A carrier that comes while the program sleeps wakes it.
        pc_wait(1);
        std::thread later([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            mockset(TIOCM_CD);
        });
        auto t0 = std::chrono::steady_clock::now();
        pc_wait(18 * 30);
        double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        later.join();
        EXPECT_LT(slept, 15.0);
        EXPECT_EQ(pc_inb(msrreg) & 0x80, 0x80);
        v24space(0);
        EXPECT_TRUE(mock.brk);
        v24mark(0);
        EXPECT_FALSE(mock.brk);
        uart_closeall();
        mock.on = false;
        close(mock.change[0]);
        close(mock.change[1]);
    }
}

// ---- line errors (mocked reads: a pty makes none) ----

// What COM1's receive handler got, and the line status it read after each
// byte, less data ready.
std::mutex lsrm;
std::string lsrbytes, lsrs;

void lsrisr() {
    std::lock_guard<std::mutex> g(lsrm);
    lsrbytes += (char)pc_inb(0x3F8);
    lsrs += (char)(pc_inb(0x3FD) & ~0x01);
}

// The system marks a byte that came with a parity or framing error as
// FF 00 X, a break as FF 00 00, a real FF as FF FF; a mark may be cut by
// the end of a read anywhere. The handler gets the bytes alone, each error
// in the line status read with its byte (parity 04h, break 10h), and only
// there.
TEST_F(Serial, LineErrorsShowWithTheirBytes) {
    const std::string ff = "\xFF", mk = std::string("\xFF\x00", 2);
    const struct {
        const char* what;
        std::vector<std::string> reads;
        std::string bytes;
        std::string lsr;   // p: parity, b: break, -: none
    } cases[] = {
        {"at the start", {mk + "abc"}, "abc", "p--"},
        {"in the middle", {"ab" + mk + "cde"}, "abcde", "--p--"},
        {"at the end", {"ab" + mk + "c"}, "abc", "--p"},
        {"two in a row", {mk + "a" + mk + "b"}, "ab", "pp"},
        {"cut after FF", {"ab" + ff, std::string("\x00", 1) + "cd"}, "abcd", "--p-"},
        {"cut after FF 00", {"ab" + mk, "cd"}, "abcd", "--p-"},
        {"cut into one byte a read", {ff, std::string("\x00", 1), "x"}, "x", "p"},
        {"a real FF", {"a" + ff + ff + "b"}, "a" + ff + "b", "---"},
        {"a real FF, cut", {"a" + ff, ff + "b"}, "a" + ff + "b", "---"},
        {"an FF with an error", {"a" + mk + ff + "b"}, "a" + ff + "b", "-p-"},
        {"a break", {"a" + mk + std::string("\x00", 1) + "b"}, "a" + std::string("\x00", 1) + "b", "-b-"},
        {"a break, cut", {"a" + mk, std::string("\x00", 1) + "b"}, "a" + std::string("\x00", 1) + "b", "-b-"},
    };
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    rxmock.rdev = st.st_rdev;
    pc_setvect(0x0C, lsrisr);
    pc_outb(0x3F9, 0x01);
    pc_outb(0x3FC, 0x0B);   // DTR, RTS, OUT2: interrupts on
    pc_outb(0x21, 0xB8 & ~0x10);
    ASSERT_EQ(pc_portmsg(0), nullptr);
    farend far(pair.b);
    rxmock.on = true;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(lsrm);
            lsrbytes.clear();
            lsrs.clear();
        }
        std::vector<std::string> reads = c.reads;
        reads.push_back(".");   // the end: nothing comes after it
        for (auto& r : reads) {
            int before = rxmock.done;
            {
                std::lock_guard<std::mutex> g(rxmock.m);
                rxmock.reads.push_back(r);
            }
            far.send("x");
            ASSERT_TRUE(waitfor([&] { return rxmock.done > before; }));
        }
        ASSERT_TRUE(waitfor([] {
            std::lock_guard<std::mutex> g(lsrm);
            return !lsrbytes.empty() && lsrbytes.back() == '.';
        }));
        std::string want;
        for (char l : c.lsr + "-") want += (char)(l == 'p' ? 0x64 : l == 'b' ? 0x70 : 0x60);
        std::lock_guard<std::mutex> g(lsrm);
        EXPECT_EQ(lsrbytes, c.bytes + ".");
        EXPECT_EQ(lsrs, want);
    }
    rxmock.on = false;
}

// ---- exclusive access ----

std::string pidline(long pid) {
    char b[16];
    std::snprintf(b, sizeof b, "%10ld\n", pid);
    return b;
}

// The lock files name the node and the name the port was given, in /dev
// or elsewhere, as minicom takes it.
TEST_F(Serial, LockFilesHoldOurPidUntilClose) {
    install();
    EXPECT_EQ(slurp(lockfile(node)), pidline(getpid()));
    EXPECT_EQ(slurp("/run/lock/LCK.." + base(pair.a)), pidline(getpid()));
    uart_closeall();
    EXPECT_NE(access(lockfile(node).c_str(), F_OK), 0);
    EXPECT_NE(access(("/run/lock/LCK.." + base(pair.a)).c_str(), F_OK), 0);
    if (devlink.empty()) return;
    setenv("RQ5TERM_COM1", devlink.c_str(), 1);
    install();
    EXPECT_EQ(slurp(lockfile(node)), pidline(getpid()));
    EXPECT_EQ(slurp(lockfile(devlink)), pidline(getpid()));
    uart_closeall();
    EXPECT_NE(access(lockfile(node).c_str(), F_OK), 0);
    EXPECT_NE(access(lockfile(devlink).c_str(), F_OK), 0);
}

TEST_F(Serial, StaleLockFileIsRemoved) {
    std::vector<std::string> names = {node};
    if (!devlink.empty()) {
        names.push_back(devlink);
        setenv("RQ5TERM_COM1", devlink.c_str(), 1);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        writelock(lockfile(name), deadpid());
        ASSERT_EQ(open1(), nullptr);
        EXPECT_EQ(slurp(lockfile(name)), pidline(getpid()));
        uart_closeall();
    }
}

// Each way another program holds a device: a lock file (minicom), flock
// (picocom, tio), and another port of this program.
TEST_F(Serial, HeldDeviceIsInUseByPid) {
    std::string dev = devlink.empty() ? pair.a : devlink;
    setenv("RQ5TERM_COM1", dev.c_str(), 1);
    struct holder {
        std::string how;
        std::function<pid_t()> take;
    };
    std::vector<holder> holders = {
        {"lock file of the node",
         [&] {
             pid_t p = spawn({"sleep", "60"});
             writelock(lockfile(node), p);
             return p;
         }},
        {"flock",
         [&] {
             pid_t p = spawn({"flock", "-n", "-o", node, "sleep", "60"});   // -o: the lock stays with flock
             waitfor([&] { return shell("cat /proc/locks").find(" " + std::to_string(p) + " ") != std::string::npos; });
             return p;
         }},
    };
    if (!devlink.empty())
        holders.push_back({"lock file of the name in /dev, the device open", [&] {
                               pid_t p = spawn({"sh", "-c", "exec sleep 60 <'" + node + "'"});
                               waitfor([&] { return shell("ls -l /proc/" + std::to_string(p) + "/fd/0").find(node) !=
                                                    std::string::npos; });
                               writelock(lockfile(devlink), p);
                               return p;
                           }});
    for (const holder& h : holders) {
        SCOPED_TRACE(h.how);
        pid_t p = h.take();
        const char* m = open1();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::string(m), "COM1 " + dev + ": in use by PID " + std::to_string(p));
        kill(-p, SIGTERM);
        waitpid(p, nullptr, 0);
        unlink(lockfile(node).c_str());
        if (!devlink.empty()) unlink(lockfile(devlink).c_str());
        uart_closeall();
        // The holder's group may take a moment longer to let go than the
        // holder itself (flock's child keeps the lock until it ends).
        ASSERT_TRUE(waitfor([&] {
            bool free = open1() == nullptr;
            uart_closeall();
            return free;
        })) << "free again";
    }
    ASSERT_EQ(open1(), nullptr);
    setenv("RQ5TERM_COM2", dev.c_str(), 1);
    pc_inb(0x2FB);
    const char* m = pc_portmsg(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m), "COM2 " + dev + ": in use by PID " + std::to_string(getpid()));
}

// Links of one base name in two directories share their lock's name: two
// ptys behind a/dev and b/dev open at once, the second with a notice; a
// live holder of the name that does not have the device open is passed
// over the same way, the node's own lock deciding.
TEST_F(Serial, LinksOfOneBaseNameAreTwoDevices) {
    ptypair other;
    ASSERT_NE(other.pid, -1);
    std::string a = pair.tmp.dir + "/a", b = pair.tmp.dir + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    ASSERT_EQ(symlink(node.c_str(), (a + "/dev").c_str()), 0);
    ASSERT_EQ(symlink(ptypair::node(other.a).c_str(), (b + "/dev").c_str()), 0);
    std::string lock = "/run/lock/LCK..dev";
    unlink(lock.c_str());
    setenv("RQ5TERM_COM1", (a + "/dev").c_str(), 1);
    setenv("RQ5TERM_COM2", (b + "/dev").c_str(), 1);
    pc_inb(lcrreg);
    const char* m1 = pc_portmsg(0);
    EXPECT_EQ(m1, nullptr) << m1;
    pc_inb(0x2FB);
    const char* m2 = pc_portmsg(1);
    ASSERT_NE(m2, nullptr);
    std::string said = m2;
    EXPECT_NE(said.find("for another device"), std::string::npos) << said;
    EXPECT_EQ(said.find("in use"), std::string::npos) << said;
    EXPECT_TRUE(pc_portup(0));
    EXPECT_TRUE(pc_portup(1)) << "both open at once";
    EXPECT_EQ(slurp(lock), pidline(getpid())) << "the name's lock stays the first one's";
    EXPECT_EQ(slurp(lockfile(ptypair::node(other.a))), pidline(getpid())) << "the node's own lock is taken";
    uart_closeall();
    EXPECT_NE(access(lock.c_str(), F_OK), 0);

    pid_t p = spawn({"sleep", "60"});
    writelock(lock, p);
    pc_inb(lcrreg);
    const char* m = pc_portmsg(0);
    said = m ? m : "";
    EXPECT_NE(said.find("PID " + std::to_string(p) + "'s for another device"), std::string::npos) << said;
    EXPECT_TRUE(pc_portup(0));
    uart_closeall();
    endproc(p);
    unlink(lock.c_str());
}

// minicom on a link name locks that name alone: the port, given the same
// link, is in use by minicom, and its bytes are not taken from it.
TEST_F(Serial, MinicomOnALinkName) {
    if (shell("command -v minicom").empty() || shell("command -v tmux").empty()) GTEST_SKIP() << "no minicom or tmux";
    std::string sock = pair.tmp.dir + "/tmux.sock";
    shell("tmux -S '" + sock + "' -f /dev/null new-session -d -x 80 -y 25 'env TERM=vt100 minicom -D " + pair.a +
          "'");
    std::string lock = "/run/lock/LCK.." + base(pair.a);
    bool held = waitfor([&] { return access(lock.c_str(), F_OK) == 0; });
    long pid = held ? std::strtol(slurp(lock).c_str(), nullptr, 10) : 0;
    const char* m = held ? open1() : nullptr;
    std::string said = m ? m : "";
    uart_closeall();
    shell("tmux -S '" + sock + "' kill-server");
    ASSERT_TRUE(held) << "minicom took its lock";
    EXPECT_EQ(said, "COM1 " + pair.a + ": in use by PID " + std::to_string(pid));
}

// The other serial programs find the port taken while this one has it.
TEST_F(Serial, OtherProgramsAreRefused) {
    install();
    struct prog {
        const char* name;
        std::string cmd;
        const char* says;
    };
    const prog progs[] = {
        {"picocom", "picocom -q '" + pair.a + "'", "cannot lock"},
        {"tio", "tio '" + pair.a + "'", "locked"},
        {"minicom", "env TERM=vt100 minicom -D '" + node + "'", "is locked"},
    };
    for (const prog& p : progs) {
        if (shell(std::string("command -v ") + p.name).empty()) {
            ADD_FAILURE() << p.name << " is not installed";
            continue;
        }
        std::string out = shell("timeout 10 " + p.cmd + " </dev/null 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(p.says), std::string::npos) << p.name << ": " << out;
        EXPECT_EQ(out.find("rc=0"), std::string::npos) << p.name << ": " << out;
    }
}

// ---- failures ----

TEST_F(Serial, ReasonsWhyAPortDoesNotOpen) {
    std::string file = pair.tmp.dir + "/plain";
    shell("echo x > '" + file + "'");
    const struct {
        std::string dev;
        const char* why;
    } cases[] = {
        // a missing device names the setting that gives the port another
        {pair.tmp.dir + "/none", "no such device (RQ5TERM_COM1 names its device; loop to try)"},
        {file, "not a serial device"},
    };
    for (auto& c : cases) {
        setenv("RQ5TERM_COM1", c.dev.c_str(), 1);
        const char* m = open1();
        ASSERT_NE(m, nullptr) << c.dev;
        EXPECT_EQ(std::string(m), "COM1 " + c.dev + ": " + c.why);
        uart_closeall();
    }
}

// A device the user may not open names who may: its own group when the
// group may read and write it, else its owner.
TEST_F(Serial, PermissionDeniedNamesWhoMay) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    chmod(pair.tmp.dir.c_str(), 0755);
    group* g = getgrgid(5);
    std::string tty = g ? g->gr_name : "5";
    struct {
        mode_t mode;
        gid_t gid;
        std::string why;
    } cases[] = {
        {0660, 5, "permission denied (add yourself to the " + tty + " group)"},
        {0660, 0, "permission denied (add yourself to the root group)"},
        {0600, 0, "permission denied (only its owner root may open it)"},
        {0640, 5, "permission denied (only its owner root may open it)"},
    };
    for (auto& cs : cases) {
        ASSERT_EQ(chown(node.c_str(), 0, cs.gid), 0);
        ASSERT_EQ(chmod(node.c_str(), cs.mode), 0);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // No thread runs in this process here, so the child may do anything.
        pid_t c = fork();
        if (c == 0) {
            close(p[0]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            const char* m = open1();
            std::string s = m ? m : "(opened)";
            if (write(p[1], s.data(), s.size()) < 0) _exit(1);
            _exit(0);
        }
        close(p[1]);
        std::string got;
        char b[256];
        ssize_t k;
        while ((k = read(p[0], b, sizeof b)) > 0) got.append(b, (size_t)k);
        close(p[0]);
        waitpid(c, nullptr, 0);
        EXPECT_EQ(got, "COM1 " + pair.a + ": " + cs.why) << std::oct << cs.mode;
        EXPECT_EQ(access(lockfile(node).c_str(), F_OK), -1) << "no lock file left behind";
    }
}

// ---- unplugged and back ----

TEST_F(Serial, VanishedDeviceIsOpenedAgainWithItsSettings) {
    install();
    setline(19200, 0x0E);
    s1(0, 1);
    pair.stop();
    v24sends(0, "into the void");
    uart_flush();
    askedcflag = 0;
    pair.start();
    ASSERT_TRUE(waitfor([&] {
        std::string s = pair.stty();
        return s.find("speed 19200 baud") != std::string::npos && s.find(" parodd ") != std::string::npos &&
               s.find(" cstopb ") != std::string::npos && s.find(" -icanon ") != std::string::npos;
    })) << pair.stty();
    EXPECT_EQ(askedcflag & (CSIZE | PARENB | PARODD | CSTOPB), (unsigned)(CS7 | PARENB | PARODD | CSTOPB));
    farend far(pair.b);
    far.send("back again");
    EXPECT_EQ(drain(10), "back again");
    v24sends(0, "hello");
    uart_flush();
    EXPECT_EQ(far.take(5), "hello");
    EXPECT_EQ(slurp(lockfile(ptypair::node(pair.a))), pidline(getpid()));
}

}  // namespace
