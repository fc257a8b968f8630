// The TCP lines on the real platform: the emulated modem's commands, calls
// out and in, the escape, hang-up by DTR, and the direct line "tcp:", all
// through COM1's registers, with a far end on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "pc.h"
#include "telnet.h"

using namespace rq5;

// A name lookup of "slow.test" waits until the test lets it go, and then
// finds loopback: a name server that takes its time.
namespace {
std::mutex gatem;
std::condition_variable gatecv;
bool gateshut = false;
int gatewaiting = 0;
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static fn real = (fn)dlsym(RTLD_NEXT, "getaddrinfo");
    if (node && std::strcmp(node, "slow.test") == 0) {
        std::unique_lock<std::mutex> l(gatem);
        gatewaiting++;
        gatecv.notify_all();
        gatecv.wait(l, [] { return !gateshut; });
        gatewaiting--;
        node = "127.0.0.1";
    }
    return real(node, service, hints, res);
}

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

const int base = 0x3F8;

// What COM1's receive handler got, and the line status it read after each
// byte, as the driver reads it, less data ready (more bytes of the same
// chunk wait in the receiver). It leaves bytes in the receiver while `full`
// is set, as a driver with a full queue does.
std::mutex rxm;
std::condition_variable rxcv;
std::string rx;
std::string rxlsr;
bool full;

void isr() {
    std::lock_guard<std::mutex> g(rxm);
    if (full) return;
    rx += (char)pc_inb(base);
    rxlsr += (char)(pc_inb(base + 5) & ~0x01);
    rxcv.notify_all();
}

// A handler that takes runs with the string input, at most 64 bytes an
// interrupt: the runs, and the line status read after each.
std::vector<std::string> runs;
std::string runlsr;

void runisr() {
    std::lock_guard<std::mutex> g(rxm);
    uint8_t b[64];
    int n = pc_insb(base, b, sizeof b);
    if (n == 0) return;
    runs.emplace_back((const char*)b, n);
    rx.append((const char*)b, n);
    runlsr += (char)(pc_inb(base + 5) & ~0x01);
    rxcv.notify_all();
}

// The handler leaves bytes in the receiver from now on (true), or takes
// them again (false).
void hold(bool on) {
    std::lock_guard<std::mutex> g(rxm);
    full = on;
}

// Waits until the received text holds `want`; returns and drops what came
// up to its end, or everything when it did not come.
std::string take(const std::string& want, std::chrono::milliseconds within = 10000ms) {
    std::unique_lock<std::mutex> l(rxm);
    size_t at = std::string::npos, from = 0;
    rxcv.wait_for(l, within, [&] {
        at = rx.find(want, from);
        if (rx.size() > want.size()) from = rx.size() - want.size();
        return at != std::string::npos;
    });
    std::string got;
    if (at == std::string::npos) {
        got.swap(rx);
    } else {
        got = rx.substr(0, at + want.size());
        rx.erase(0, at + want.size());
    }
    return got;
}

// What came within `ms`, taken.
std::string drain(std::chrono::milliseconds within) {
    std::this_thread::sleep_for(within);
    std::lock_guard<std::mutex> g(rxm);
    std::string s;
    s.swap(rx);
    return s;
}

void send(const std::string& s) {
    for (unsigned char c : s) pc_outb(base, c);
    uart_flush();
}

int msr() { return pc_inb(base + 6); }

// Waits for the modem status bits `mask` to read `want`.
bool lines(int mask, int want, std::chrono::milliseconds within = 10000ms) {
    auto end = clk::now() + within;
    while ((msr() & mask) != want) {
        if (clk::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void dtr(bool on) { pc_outb(base + 4, on ? 0x0B : 0x0A); }

// Waits for a message about COM1 that holds `want`; the messages up to it.
std::string told(const std::string& want, std::chrono::milliseconds within = 10000ms) {
    std::string all;
    auto end = clk::now() + within;
    while (clk::now() < end) {
        while (const char* m = pc_portmsg(0)) {
            all += std::string(m) + "\n";
            if (std::string(m).find(want) != std::string::npos) return all;
        }
        std::this_thread::sleep_for(5ms);
    }
    return all + "(no \"" + want + "\")";
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A TCP listener on loopback, playing the far end.
struct station {
    int lfd = -1, fd = -1;
    int port = 0;
    explicit station(int at = 0) {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(at);
        bind(lfd, (sockaddr*)&a, sizeof a);
        listen(lfd, 4);
        socklen_t len = sizeof a;
        getsockname(lfd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~station() {
        if (fd >= 0) close(fd);
        close(lfd);
    }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
    bool accept(std::chrono::milliseconds within = 10000ms) {
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, (int)within.count()) != 1) return false;
        fd = ::accept(lfd, nullptr, nullptr);
        return fd >= 0;
    }
    void write(const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // Reads until `want` came (or the connection ended); what came.
    std::string read(const std::string& want, std::chrono::milliseconds within = 10000ms) {
        std::string got;
        auto end = clk::now() + within;
        while (got.find(want) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) break;
            char b[4096];
            ssize_t k = recv(fd, b, sizeof b, 0);
            if (k <= 0) break;
            got.append(b, (size_t)k);
        }
        return got;
    }
    // True when the far end closed the connection.
    bool closed(std::chrono::milliseconds within = 10000ms) {
        auto end = clk::now() + within;
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - clk::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) return false;
            char b[4096];
            ssize_t k = recv(fd, b, sizeof b, 0);
            if (k <= 0) return true;
        }
    }
    void hangup() {
        close(fd);
        fd = -1;
    }
};

// A free port on loopback for the modem to listen on.
int freeport() {
    station s;
    return s.port;
}

// A call from the far end to a port of this machine.
int call(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class Line : public ::testing::Test {
protected:
    void open(const std::string& dev) {
        setenv("RQ5TERM_COM1", dev.c_str(), 1);
        {
            std::lock_guard<std::mutex> g(rxm);
            rx.clear();
            rxlsr.clear();
            full = false;
        }
        pc_setvect(0x0C, isr);
        pc_outb(base + 1, 0x01);
        dtr(true);
        pc_outb(0x21, 0xB8 & ~0x10);
    }
    void TearDown() override {
        uart_closeall();
        unsetenv("RQ5TERM_COM1");
        unsetenv("RQ5TERM_MODEM_LISTEN");
        unsetenv("RQ5TERM_MODEM_NUMBERS");
    }
    // Dials the station and waits for CONNECT; how long that took.
    clk::duration connect(station& st) {
        auto t0 = clk::now();
        send("ATDT" + st.addr() + "\r");
        EXPECT_TRUE(st.accept());
        EXPECT_NE(take("CONNECT\r\n").find("\r\nCONNECT\r\n"), std::string::npos);
        EXPECT_TRUE(lines(0x80, 0x80));
        return clk::now() - t0;
    }
};

// ---- the command set ----

struct atcase {
    const char* typed;
    const char* answer;   // echo and result, exactly
};

const atcase atcases[] = {
    {"AT\r", "AT\r\r\nOK\r\n"},
    {"at\r", "at\r\r\nOK\r\n"},
    {"noise AT\r", "noise AT\r\r\nOK\r\n"},
    {"ATX4L1M0&C1&D2\r", "ATX4L1M0&C1&D2\r\r\nOK\r\n"},
    {"ATY\r", "ATY\r\r\nERROR\r\n"},
    {"ATE2\r", "ATE2\r\r\nERROR\r\n"},
    {"ATS0=2\r", "ATS0=2\r\r\nOK\r\n"},
    {"ATS0?\r", "ATS0?\r\r\n002\r\n\r\nOK\r\n"},
    {"ATS256=1\r", "ATS256=1\r\r\nERROR\r\n"},
    {"ATS0=256\r", "ATS0=256\r\r\nERROR\r\n"},
    {"ATXY\bZ\r", "ATXY\bZ\r\r\nOK\r\n"},                 // Backspace takes the Y back
    {"A/", "A/\r\nOK\r\n"},                               // the last command again
    {"ATV0\r", "ATV0\r0\r"},
    {"ATY\r", "ATY\r4\r"},
    {"ATV1Q1\r", "ATV1Q1\r"},                             // quiet: no result
    {"ATQ0E0\r", "ATQ0E0\r\r\nOK\r\n"},                  // the echo is of the command before it runs
    {"AT\r", "\r\nOK\r\n"},
    {"ATZ\r", "\r\nOK\r\n"},
    {"ATS0?\r", "ATS0?\r\r\n000\r\n\r\nOK\r\n"},         // Z gives the defaults back, echo too
    {"ATO\r", "ATO\r\r\nNO CARRIER\r\n"},                // no call to go back to
    {"ATA\r", "ATA\r\r\nNO CARRIER\r\n"},                // no call to answer
    {"ATH\r", "ATH\r\r\nOK\r\n"},
    {"ATD\r", "ATD\r"},                                   // nothing to dial: NO CARRIER, later
};

TEST_F(Line, ModemCommands) {
    open("modem");
    EXPECT_EQ(msr(), 0x30) << "DSR and CTS, no carrier";
    for (const atcase& c : atcases) {
        send(c.typed);
        EXPECT_EQ(take(c.answer), c.answer) << c.typed;
    }
    auto t0 = clk::now();
    EXPECT_EQ(take("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_GE(clk::now() - t0, 1500ms) << "a dial result takes a handshake's time";
}

// What the modem tells of itself, and the result codes' set.
const atcase idcases[] = {
    {"ATI\r", "ATI\r\r\nRQ5TCP\r\n\r\nOK\r\n"},
    {"ATI0\r", "ATI0\r\r\nRQ5TCP\r\n\r\nOK\r\n"},
    {"ATI1\r", "ATI1\r\r\n000\r\n\r\nOK\r\n"},
    {"ATI2\r", "ATI2\r\r\nOK\r\n"},
    {"ATI3\r", "ATI3\r\r\nrq5term TCP modem " RQ5_VERSION "\r\n\r\nOK\r\n"},
    {"ATI9\r", "ATI9\r\r\nERROR\r\n"},
    {"AT+GMI\r", "AT+GMI\r\r\nrq5term\r\n\r\nOK\r\n"},
    {"at+gmm;+GMR\r", "at+gmm;+GMR\r\r\nrq5term TCP modem\r\n\r\n" RQ5_VERSION "\r\n\r\nOK\r\n"},
    {"AT+GMI=?\r", "AT+GMI=?\r\r\nOK\r\n"},
    {"AT+GMX\r", "AT+GMX\r\r\nERROR\r\n"},
    {"AT+\r", "AT+\r\r\nERROR\r\n"},
    {"ATX5\r", "ATX5\r\r\nERROR\r\n"},
    {"AT&V\r", "AT&V\r\r\nACTIVE PROFILE:\r\nE1 Q0 V1 X0\r\n"
                "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
                "S08:002 S09:006 S10:014 S11:095 S12:050\r\n\r\nOK\r\n"},
    {"ATX3S0=2S12=40&V\r", "ATX3S0=2S12=40&V\r\r\nACTIVE PROFILE:\r\nE1 Q0 V1 X3\r\n"
                          "S00:002 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
                          "S08:002 S09:006 S10:014 S11:095 S12:040\r\n\r\nOK\r\n"},
    {"ATZ&V\r", "ATZ&V\r\r\nACTIVE PROFILE:\r\nE1 Q0 V1 X0\r\n"
                "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
                "S08:002 S09:006 S10:014 S11:095 S12:050\r\n\r\nOK\r\n"},
};

TEST_F(Line, ModemIdentifiesItself) {
    open("modem");
    for (const atcase& c : idcases) {
        send(c.typed);
        EXPECT_EQ(take(c.answer), c.answer) << c.typed;
    }
}

// X0 gives the plain CONNECT; X1 and above the line's speed with it.
TEST_F(Line, ConnectCarriesTheSpeedFromX1) {
    station st;
    open("modem");
    pc_outb(base + 3, 0x83);   // 115200 bits per second: divisor 1
    pc_outb(base + 0, 1);
    pc_outb(base + 1, 0);
    pc_outb(base + 3, 0x03);
    pc_outb(base + 1, 0x01);
    for (const char* x : {"X1", "X0"}) {
        send(std::string("AT") + x + "\r");
        take("OK\r\n");
        send("ATDT" + st.addr() + "\r");
        ASSERT_TRUE(st.accept());
        std::string want = std::strcmp(x, "X0") ? "\r\nCONNECT 115200\r\n" : "\r\nCONNECT\r\n";
        std::string got = take("\r\n" + want.substr(2));
        EXPECT_NE(got.find(want), std::string::npos) << x << ": " << got;
        std::this_thread::sleep_for(1200ms);
        send("+++");
        take("OK\r\n", 5000ms);
        send("ATH\r");
        take("OK\r\n");
        st.hangup();
    }
}

TEST_F(Line, CommandsWhileTheReceiveSideIsFull) {
    open("modem");
    hold(true);
    std::string cmds;
    for (int i = 0; i < 300; i++) cmds += "ATS1?\r";
    send(cmds);
    std::this_thread::sleep_for(200ms);
    hold(false);
    pc_outb(base + 1, 0x01);   // the driver says its queue has room
    std::string want;
    for (int i = 0; i < 300; i++) want += "ATS1?\r\r\n000\r\n\r\nOK\r\n";
    EXPECT_EQ(take(want), want) << "held, then every byte in order";
}

// ---- calls out ----

TEST_F(Line, DialConnectTalkEscapeHangUp) {
    station st;
    open("modem");
    EXPECT_GE(connect(st), 1500ms) << "CONNECT after the handshake";
    st.write("hello from the far end");
    EXPECT_EQ(take("far end"), "hello from the far end");
    send("and back");
    EXPECT_EQ(st.read("back"), "and back");

    // Data right before the escape characters: no escape.
    std::this_thread::sleep_for(1200ms);
    send("x+++");
    EXPECT_EQ(st.read("x+++"), "x+++");
    EXPECT_EQ(drain(2000ms), "");
    // A guard time, +++, a guard time: command mode, the call stands.
    std::this_thread::sleep_for(1200ms);
    send("+++");
    EXPECT_EQ(take("OK\r\n", 5000ms), "\r\nOK\r\n");
    EXPECT_EQ(st.read("+++"), "+++") << "the escape characters went out as data";
    EXPECT_EQ(msr() & 0x80, 0x80);
    st.write("held in command mode");
    send("AT\r");
    EXPECT_EQ(take("OK\r\n"), "AT\r\r\nOK\r\n");
    send("ATO\r");
    EXPECT_EQ(take("CONNECT\r\n"), "ATO\r\r\nCONNECT\r\n");
    EXPECT_EQ(take("command mode"), "held in command mode") << "kept, not lost";
    send("online again");
    EXPECT_EQ(st.read("again"), "online again");

    std::this_thread::sleep_for(1200ms);
    send("+++");
    EXPECT_EQ(take("OK\r\n", 5000ms), "\r\nOK\r\n");
    send("ATH\r");
    EXPECT_EQ(take("OK\r\n"), "ATH\r\r\nOK\r\n");
    EXPECT_TRUE(lines(0x80, 0));
    EXPECT_TRUE(st.closed());
}

TEST_F(Line, FarEndHangsUp) {
    station st;
    open("modem");
    connect(st);
    st.hangup();
    EXPECT_EQ(take("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(lines(0x80, 0));
    send("AT\r");
    EXPECT_EQ(take("OK\r\n"), "AT\r\r\nOK\r\n") << "back in command mode";
}

TEST_F(Line, DroppingDtrHangsUp) {
    station st;
    open("modem");
    connect(st);
    dtr(false);
    EXPECT_TRUE(st.closed());
    EXPECT_TRUE(lines(0x80, 0));
    EXPECT_EQ(take("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    dtr(true);
    send("AT\r");
    EXPECT_EQ(take("OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST_F(Line, AnyKeyEndsTheDial) {
    station st;
    open("modem");
    send("ATDT" + st.addr() + "\r");
    ASSERT_TRUE(st.accept());
    take("\r");
    send("\x1b");
    EXPECT_EQ(take("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(st.closed());
    EXPECT_EQ(msr() & 0x80, 0);
}

TEST_F(Line, NobodyListeningIsBusy) {
    int port = freeport();
    open("modem");
    auto t0 = clk::now();
    send("ATDT127.0.0.1:" + std::to_string(port) + "\r");
    EXPECT_NE(take("BUSY\r\n").find("\r\nBUSY\r\n"), std::string::npos);
    EXPECT_GE(clk::now() - t0, 1500ms);
}

TEST_F(Line, NumbersFromTheFile) {
    station st;
    char path[] = "/tmp/rq5numsXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::ofstream(path) << "# the depot\n0815-42   " << st.addr() << "\n\n";
    setenv("RQ5TERM_MODEM_NUMBERS", path, 1);
    open("modem");
    send("ATDP 0815 42\r");
    EXPECT_TRUE(st.accept());
    EXPECT_NE(take("CONNECT\r\n").find("CONNECT"), std::string::npos);
    send("ATDT0816\r");   // the call goes on: this is data
    EXPECT_EQ(st.read("0816\r"), "ATDT0816\r");
    dtr(false);
    take("NO CARRIER\r\n");
    dtr(true);
    send("ATDT0816\r");
    EXPECT_NE(take("NO CARRIER\r\n").find("NO CARRIER"), std::string::npos) << "a number it does not know";
    unlink(path);
}

// ---- calls in ----

TEST_F(Line, IncomingCallRingsAndIsAnswered) {
    int port = freeport();
    setenv("RQ5TERM_MODEM_LISTEN", std::to_string(port).c_str(), 1);
    open("modem");
    ASSERT_EQ(pc_portmsg(0), nullptr);
    int fd = call(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(take("RING\r\n"), "\r\nRING\r\n");
    EXPECT_TRUE(lines(0x40, 0x40)) << "RI";
    send("ATS1?\r");
    EXPECT_EQ(take("OK\r\n"), "ATS1?\r\r\n001\r\n\r\nOK\r\n");
    send("ATA\r");
    EXPECT_EQ(take("CONNECT\r\n"), "ATA\r\r\nCONNECT\r\n");
    EXPECT_TRUE(lines(0xC0, 0x80));
    ::send(fd, "caller", 6, MSG_NOSIGNAL);
    EXPECT_EQ(take("caller"), "caller");
    close(fd);
    EXPECT_EQ(take("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(Line, AutoAnswerAfterS0Rings) {
    int port = freeport();
    setenv("RQ5TERM_MODEM_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    open("modem");
    send("ATS0=1\r");
    take("OK\r\n");
    int fd = call(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(take("CONNECT\r\n"), "\r\nRING\r\n\r\nCONNECT\r\n");
    EXPECT_TRUE(lines(0x80, 0x80));
    int other = call(port);   // busy: the second caller is sent away
    char b;
    EXPECT_EQ(recv(other, &b, 1, 0), 0);
    close(other);
    close(fd);
}

TEST_F(Line, ListenPortInUseIsTold) {
    station st;
    setenv("RQ5TERM_MODEM_LISTEN", std::to_string(st.port).c_str(), 1);
    open("modem");
    const char* m = pc_portmsg(0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m).find("listen"), std::string::npos) << m;
}

// ---- the direct line ----

TEST_F(Line, DirectLineFollowsDtr) {
    station st;
    open("tcp:" + st.addr());
    ASSERT_TRUE(st.accept());
    EXPECT_TRUE(lines(0x80, 0x80));
    send("to the device");
    EXPECT_EQ(st.read("device"), "to the device");
    st.write("AT\r");
    EXPECT_EQ(take("AT\r"), "AT\r") << "no modem here: bytes as they come";
    dtr(false);
    EXPECT_TRUE(st.closed());
    EXPECT_TRUE(lines(0x80, 0));
    dtr(true);
    ASSERT_TRUE(st.accept());
    EXPECT_TRUE(lines(0x80, 0x80)) << "raising DTR connects again";
    st.hangup();
    EXPECT_TRUE(lines(0x80, 0));
}

TEST_F(Line, DirectLineHoldsWhatTheReceiveSideCannotTake) {
    station st;
    open("tcp:" + st.addr());
    ASSERT_TRUE(st.accept());
    hold(true);
    std::string big;
    for (int i = 0; i < 2000000; i++) big += (char)('a' + i % 23);
    big += "END";
    std::thread w([&] { st.write(big); });
    std::this_thread::sleep_for(300ms);
    hold(false);
    pc_outb(base + 1, 0x01);
    std::string got = take("END", 30000ms);
    w.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big) << "in order, none lost";
}

TEST_F(Line, BadAddressesAreTold) {
    struct {
        const char *com, *listen, *why;
    } cases[] = {
        {"tcp:nohost", nullptr, "HOST:PORT"},
        {"tcp:127.0.0.1:99999", nullptr, "port 99999: not from 1 to 65535"},
        {"tcp:127.0.0.1:65536", nullptr, "port 65536: not from 1 to 65535"},
        {"tcp:127.0.0.1:0", nullptr, "port 0: not from 1 to 65535"},
        {"tcp:[::1]:4294967319", nullptr, "port 4294967319: not from 1 to 65535"},
        {"tcp:127.0.0.1:abc", nullptr, "port \"abc\": not a number from 1 to 65535"},
        {"tcp:127.0.0.1:-5", nullptr, "port \"-5\": not a number from 1 to 65535"},
        {"tcp:127.0.0.1:23 ", nullptr, "port \"23 \": not a number from 1 to 65535"},
        {"tcp:127.0.0.1:telnet", nullptr, "port \"telnet\": not a number from 1 to 65535"},
        {"rfc2217:127.0.0.1:+23", nullptr, "port \"+23\": not a number from 1 to 65535"},
        {"modem", "99999", "port 99999: not from 1 to 65535"},
        {"modem", "127.0.0.1:70000", "port 70000: not from 1 to 65535"},
        {"modem", "0", "port 0: not from 1 to 65535"},
        {"modem", "x23", "port \"x23\": not a number from 1 to 65535"},
    };
    for (auto& c : cases) {
        if (c.listen) setenv("RQ5TERM_MODEM_LISTEN", c.listen, 1);
        open(c.com);
        const char* m = pc_portmsg(0);
        ASSERT_NE(m, nullptr) << c.com;
        EXPECT_TRUE(has(m, c.why)) << m;
        uart_closeall();
        unsetenv("RQ5TERM_MODEM_LISTEN");
    }
}

TEST_F(Line, ModemDialOfAPortOutOfRangeGetsNoCarrier) {
    open("modem");
    send("ATDT127.0.0.1:99999\r");
    EXPECT_TRUE(has(take("NO CARRIER\r\n"), "NO CARRIER"));
}

TEST_F(Line, DirectLineConnectsOnceTheServerIsUp) {
    int p = freeport();
    open("tcp:127.0.0.1:" + std::to_string(p));
    std::string m = told("trying again");
    EXPECT_TRUE(has(m, "COM1 tcp:127.0.0.1:" + std::to_string(p) + ": connecting\n")) << m;
    EXPECT_TRUE(has(m, "Connection refused; trying again")) << m;
    send("lost");
    EXPECT_TRUE(has(told("not sent"), "not connected: typed bytes not sent"));
    send("lost too");   // told once for the state
    station st(p);
    ASSERT_TRUE(st.accept());
    m = told("connected");
    EXPECT_TRUE(has(m, ": connected")) << m;
    EXPECT_TRUE(lines(0x80, 0x80));
    send("kept");
    EXPECT_EQ(st.read("kept"), "kept") << "what was typed while down is not sent later";
    EXPECT_EQ(pc_portmsg(0), nullptr) << "nothing said twice";
}

TEST_F(Line, DirectLineComesBackAfterTheServerClosed) {
    station st;
    open("tcp:" + st.addr());
    ASSERT_TRUE(st.accept());
    told("connected");
    st.hangup();
    std::string m = told("connection lost");
    EXPECT_TRUE(has(m, "connection lost; connecting")) << m;
    EXPECT_TRUE(lines(0x80, 0));
    send("gone");
    EXPECT_TRUE(has(told("not sent"), "not connected: typed bytes not sent"));
    ASSERT_TRUE(st.accept()) << "the line tries again by itself";
    EXPECT_TRUE(has(told("connected"), "connected"));
    EXPECT_TRUE(lines(0x80, 0x80));
    send("back");
    EXPECT_EQ(st.read("back"), "back");
}

TEST_F(Line, DirectLineStopsTryingWhenDtrDrops) {
    int p = freeport();
    open("tcp:127.0.0.1:" + std::to_string(p));
    told("trying again");
    dtr(false);
    station st(p);
    EXPECT_FALSE(st.accept(1500ms)) << "no tries without DTR";
    send("nowhere");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pc_portmsg(0), nullptr) << "no cable: nothing to tell";
}

// While a name is looked up, nothing the terminal does waits for it: its
// writes, the line settings, the control lines, the modem status.
TEST_F(Line, SlowNameLookupHoldsNothingUp) {
    for (std::string kind : {"tcp:", "rfc2217:", "modem"}) {
        station st;
        std::string addr = "slow.test:" + std::to_string(st.port);
        {
            std::lock_guard<std::mutex> g(gatem);
            gateshut = true;
        }
        open(kind == "modem" ? kind : kind + addr);
        if (kind == "modem") send("ATDT" + addr + "\r");
        {
            std::unique_lock<std::mutex> l(gatem);
            EXPECT_TRUE(gatecv.wait_for(l, 10s, [] { return gatewaiting == 1; })) << kind << ": no lookup";
        }
        auto busy = std::async(std::launch::async, [] {
            send("typed while the name is looked up");
            pc_outb(base + 3, 0x1B);
            pc_outb(base + 3, 0x03);
            pc_outb(base + 4, 0x09);   // RTS off and on
            pc_outb(base + 4, 0x0B);
            return msr();
        });
        EXPECT_EQ(busy.wait_for(5s), std::future_status::ready) << kind << ": the terminal waited for the lookup";
        {
            std::lock_guard<std::mutex> g(gatem);
            gateshut = false;
        }
        gatecv.notify_all();
        busy.wait();
        EXPECT_TRUE(st.accept()) << kind << ": connected once the name was found";
        uart_closeall();
    }
}

// ---- the line to a device server with port control ----

// The pyserial server of the end-to-end tests, with the file it records to.
struct pyserver {
    int port = freeport();
    std::string events = "/tmp/rq5rfc." + std::to_string(getpid()) + ".events";
    pid_t pid = -1;
    pyserver() {
        std::string here = __FILE__;
        std::string fixture = here.substr(0, here.rfind('/')) + "/../e2e/rfc2217peer.py";
        std::remove(events.c_str());
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string portno = std::to_string(port);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            execl("/usr/bin/python3", "python3", fixture.c_str(), portno.c_str(), events.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char line[16] = "";
        ssize_t k = read(fds[0], line, sizeof line - 1);   // "listening"
        close(fds[0]);
        if (k <= 0) ADD_FAILURE() << "rfc2217peer.py did not start";
    }
    ~pyserver() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::remove(events.c_str());
    }
    // Waits for the server to record `want` after the first `from` lines.
    bool said(const std::string& want, size_t from = 0, std::chrono::milliseconds within = 10000ms) {
        auto end = clk::now() + within;
        while (clk::now() < end) {
            std::ifstream f(events);
            std::string l;
            for (size_t i = 0; std::getline(f, l); i++)
                if (i >= from && l == want) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    size_t lines() {
        std::ifstream f(events);
        std::string l;
        size_t n = 0;
        while (std::getline(f, l)) n++;
        return n;
    }
};

TEST_F(Line, DeviceServerTakesTheControlLinesBreakAndFlow) {
    pyserver srv;
    open("rfc2217:127.0.0.1:" + std::to_string(srv.port));
    EXPECT_TRUE(has(told("connected"), "connected"));
    EXPECT_TRUE(lines(0x80, 0x80)) << "the server's carrier";
    ASSERT_TRUE(srv.said("rts 1"));
    size_t n = srv.lines();
    pc_outb(base + 4, 0x09);   // RTS off
    EXPECT_TRUE(srv.said("rts 0", n));
    pc_outb(base + 3, 0x43);   // break on, and off again
    EXPECT_TRUE(srv.said("break 1", n));
    pc_outb(base + 3, 0x03);
    EXPECT_TRUE(srv.said("break 0", n));
    pc_setflow(0, 1);   // RTS/CTS flow control, then XON/XOFF
    EXPECT_TRUE(srv.said("flow rtscts", n));
    pc_setflow(0, 2);
    EXPECT_TRUE(srv.said("flow xonxoff", n));
    send(std::string("a\xff""b", 3));
    EXPECT_EQ(take("b"), std::string("a\xff""b", 3)) << "0xFF once, there and back";
    EXPECT_EQ(pc_portmsg(0), nullptr) << "nothing refused";
}

// A raw TCP server where a device server was expected: after the wait for
// an answer the line is a plain telnet line, and says so.
TEST_F(Line, DeviceServerThatNeverAnswers) {
    station st;
    open("rfc2217:" + st.addr());
    ASSERT_TRUE(st.accept());
    std::string m = told("no answer");
    EXPECT_TRUE(has(m, "no answer to port control: a plain telnet line")) << m;
    st.write(std::string("x\xff\xffy", 4));
    EXPECT_EQ(take("y"), std::string("x\xffy", 3));
}

// A device server played by the test: it takes port control, then its
// notifications and what reaches it are the test's.
struct scripted : station {
    static std::string iac(uint8_t verb, uint8_t opt) { return {(char)TN_IAC, (char)verb, (char)opt}; }
    static std::string sb(uint8_t c, const std::string& v) {
        return std::string{(char)TN_IAC, (char)TN_SB, (char)TN_COMPORT, (char)c} + v +
               std::string{(char)TN_IAC, (char)TN_SE};
    }
    // Agrees to everything; true once the line asked for the modem state.
    bool agree() {
        if (!accept() || !has(read(iac(TN_WILL, TN_COMPORT)), iac(TN_WILL, TN_COMPORT))) return false;
        write(iac(TN_DO, TN_BINARY) + iac(TN_WILL, TN_BINARY) + iac(TN_DO, TN_SGA) + iac(TN_WILL, TN_SGA) +
              iac(TN_DO, TN_COMPORT));
        return has(read(sb(CP_MODEMMASK, "\xff\xff")), sb(CP_MODEMMASK, "\xff\xff"));
    }
    // A modem state that the line has taken once the port's MSR shows it:
    // what the server sent before it has been taken as well.
    void mark(int msr) {
        write(sb(CP_MODEMSTATE + CP_REPLY, std::string(1, (char)msr)));
        EXPECT_TRUE(lines(0xF0, msr)) << std::hex << msr;
    }
};

// Line errors the server reports show in the line status register with
// the byte that came after them, and once: the read clears them.
TEST_F(Line, DeviceServerLineErrorsInTheLineStatus) {
    scripted st;
    open("rfc2217:" + st.addr());
    ASSERT_TRUE(st.agree());
    st.write("a" + scripted::sb(CP_LINESTATE + CP_REPLY, "\x71") + "b" +
             scripted::sb(CP_LINESTATE + CP_REPLY, "\x0c") + scripted::sb(CP_LINESTATE + CP_REPLY, "\x02") + "cd");
    EXPECT_EQ(take("d"), "abcd");
    {
        std::lock_guard<std::mutex> g(rxm);
        EXPECT_EQ(rxlsr, std::string("\x60\x70\x6e\x60")) << "break on b; parity, framing, overrun on c";
    }
    st.write(scripted::sb(CP_LINESTATE + CP_REPLY, "\x08"));   // nothing after it
    auto end = clk::now() + 10000ms;
    int lsr;
    while ((lsr = pc_inb(base + 5)) == 0x60 && clk::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lsr, 0x68);
    EXPECT_EQ(pc_inb(base + 5), 0x60) << "cleared by the read";
}

// A handler that reads the receiver in runs gets a byte that came with a
// line error alone, with the error in the status read after it.
TEST_F(Line, StringInputStopsAtALineError) {
    scripted st;
    open("rfc2217:" + st.addr());
    pc_setvect(0x0C, runisr);
    ASSERT_TRUE(st.agree());
    std::string big(3000, 'x');
    st.write(big + "a" + scripted::sb(CP_LINESTATE + CP_REPLY, "\x71") + "bc" +
             scripted::sb(CP_LINESTATE + CP_REPLY, "\x0c") + "de");
    EXPECT_EQ(take("e"), big + "abcde");
    std::lock_guard<std::mutex> g(rxm);
    ASSERT_EQ(runs.size(), runlsr.size());
    EXPECT_LT(runs.size(), 100u) << "runs, not a byte an interrupt";
    for (size_t i = 0; i < runs.size(); i++) {
        bool b = runs[i].find('b') != std::string::npos, d = runs[i].find('d') != std::string::npos;
        if (b || d) {
            EXPECT_EQ(runs[i], b ? "b" : "d") << i;
        }
        EXPECT_EQ(runlsr[i], b ? 0x70 : d ? 0x6c : 0x60) << i << " " << runs[i];
    }
    runs.clear();
    runlsr.clear();
}

// Clearing the receive queue drops what the line holds for the receive side and asks the server to
// drop what it holds, ahead of the bytes the program has not yet handed
// over: an answer to those is never dropped.
TEST_F(Line, DeviceServerClearedQueueIsPurged) {
    scripted st;
    open("rfc2217:" + st.addr());
    ASSERT_TRUE(st.agree());
    hold(true);
    st.write("old");
    st.mark(0x90);   // "old" waits in the line
    for (char c : std::string("xyz")) pc_outb(base, c);
    pc_purge(0);
    uart_flush();
    std::string wire = st.read("xyz");
    size_t purge = wire.find(scripted::sb(CP_PURGE, "\x01"));
    EXPECT_NE(purge, std::string::npos) << "asked to drop what it received";
    EXPECT_LT(purge, wire.find("xyz")) << "before the bytes still waiting to go";
    hold(false);
    pc_outb(base + 1, 0x01);
    st.write("new");
    EXPECT_EQ(take("new"), "new") << "what the line held is gone";
    send("end");
    EXPECT_EQ(st.read("end"), "end");
}

// The server's flow control suspends what goes to it until it resumes.
TEST_F(Line, DeviceServerSuspendsAndResumes) {
    scripted st;
    open("rfc2217:" + st.addr());
    ASSERT_TRUE(st.agree());
    st.write(scripted::sb(CP_SUSPEND + CP_REPLY, ""));
    st.mark(0x90);
    send("held");
    EXPECT_EQ(st.read("held", 300ms), "") << "nothing while suspended";
    std::string big(300000, 'b');
    big += "END";
    auto busy = std::async(std::launch::async, [&] { send(big); });
    EXPECT_EQ(busy.wait_for(10s), std::future_status::ready) << "the program waited for the server";
    st.write(scripted::sb(CP_RESUME + CP_REPLY, ""));
    busy.wait();
    EXPECT_TRUE(st.read("END", 30000ms) == "held" + big) << "all of it, in order";
    st.write(scripted::sb(CP_SUSPEND + CP_REPLY, ""));
    st.mark(0xB0);
    st.hangup();   // a new connection starts unsuspended
    ASSERT_TRUE(st.agree());
    send("after");
    EXPECT_TRUE(has(st.read("after"), "after"));
}

}  // namespace
