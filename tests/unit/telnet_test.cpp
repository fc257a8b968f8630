// Telnet with com port control against a scripted server: the negotiation,
// IAC in data and in sub-negotiations wherever reads split them, the port
// settings sent and the server's answers, and servers that refuse or never
// answer. Times are the test's own milliseconds.
#include <gtest/gtest.h>

#include <string>

#include "telnet.h"

using namespace rq5;

namespace {

using bytes = std::string;

bytes iac(uint8_t verb, uint8_t opt) { return {(char)TN_IAC, (char)verb, (char)opt}; }
bytes sb(uint8_t c, const bytes& v) {
    bytes s = {(char)TN_IAC, (char)TN_SB, (char)TN_COMPORT, (char)c};
    for (char x : v) {
        s += x;
        if ((uint8_t)x == TN_IAC) s += x;
    }
    return s + bytes{(char)TN_IAC, (char)TN_SE};
}
bytes b1(int v) { return bytes(1, (char)v); }
bytes b4(uint32_t v) { return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

void feed(telnet* t, const bytes& s) { tn_input(t, (const uint8_t*)s.data(), s.size()); }

bytes take(bytes* s) {
    bytes r;
    r.swap(*s);
    return r;
}

// A line just started and answered as a server answers that takes it all.
struct Telnet : ::testing::Test {
    telnet t;
    void start() {
        tn_start(&t, 1000);
        t.net.clear();
    }
    void agree() {
        start();
        feed(&t, iac(TN_DO, TN_BINARY) + iac(TN_WILL, TN_BINARY) + iac(TN_DO, TN_SGA) + iac(TN_WILL, TN_SGA) +
                     iac(TN_DO, TN_COMPORT));
    }
};

TEST_F(Telnet, StartAsksForWhatItWants) {
    tn_start(&t, 0);
    EXPECT_EQ(t.net, iac(TN_WILL, TN_BINARY) + iac(TN_DO, TN_BINARY) + iac(TN_WILL, TN_SGA) + iac(TN_DO, TN_SGA) +
                         iac(TN_WILL, TN_COMPORT));
    telnet plain;
    plain.portcontrol = false;
    tn_start(&plain, 0);
    EXPECT_EQ(plain.net.find(iac(TN_WILL, TN_COMPORT)), bytes::npos);
}

// Each request of the server, once after the start and once more: the
// answer, and the second time none (nothing that agrees or refuses twice,
// so neither loops nor floods).
TEST_F(Telnet, NegotiationTable) {
    struct {
        uint8_t verb, opt;
        bytes first;
    } cases[] = {
        {TN_DO, TN_BINARY, ""},  // our own request answered
        {TN_WILL, TN_BINARY, ""},
        {TN_DO, TN_SGA, ""},
        {TN_WILL, TN_SGA, ""},
        {TN_WILL, TN_ECHO, iac(TN_DONT, TN_ECHO)},   // a device's echo is the device's business
        {TN_DO, TN_ECHO, iac(TN_WONT, TN_ECHO)},
        {TN_DO, 24, iac(TN_WONT, 24)},               // terminal type: not offered
        {TN_WILL, 31, iac(TN_DONT, 31)},
        {TN_WILL, TN_COMPORT, iac(TN_DONT, TN_COMPORT)},   // the server's side of it is no option
        {TN_WONT, TN_ECHO, ""},                      // off already
        {TN_DONT, 24, ""},
        {TN_WONT, TN_BINARY, ""},                    // a refusal of our request
        {TN_DONT, TN_SGA, ""},
    };
    for (auto& c : cases) {
        start();
        feed(&t, iac(c.verb, c.opt));
        EXPECT_EQ(take(&t.net), c.first) << (int)c.verb << " " << (int)c.opt;
        feed(&t, iac(c.verb, c.opt));
        EXPECT_EQ(take(&t.net), "") << "again: " << (int)c.verb << " " << (int)c.opt;
    }
}

TEST_F(Telnet, OptionsTurnedOffAfterAgreementAreConfirmed) {
    agree();
    t.net.clear();
    feed(&t, iac(TN_DONT, TN_BINARY) + iac(TN_WONT, TN_SGA));
    EXPECT_EQ(take(&t.net), iac(TN_WONT, TN_BINARY) + iac(TN_DONT, TN_SGA));
    feed(&t, iac(TN_DO, TN_BINARY));
    EXPECT_EQ(take(&t.net), iac(TN_WILL, TN_BINARY)) << "asked for again by the server";
}

TEST_F(Telnet, PortControlSendsThePortAndAsksForItsState) {
    t.speed = 115200;
    t.lcr = 0x1B;   // 8 data bits, even parity
    t.mcr = 0x01;   // DTR on, RTS off
    agree();
    EXPECT_EQ(t.net, sb(CP_BAUDRATE, b4(115200)) + sb(CP_DATASIZE, b1(8)) + sb(CP_PARITY, b1(3)) +
                         sb(CP_STOPSIZE, b1(1)) + sb(CP_CONTROL, b1(TN_FLOWNONE)) + sb(CP_CONTROL, b1(8)) +
                         sb(CP_CONTROL, b1(12)) + sb(CP_LINEMASK, b1(0x1E)) + sb(CP_MODEMMASK, b1(0xFF)));
    EXPECT_EQ(t.cpc, CPC_ON);
    EXPECT_EQ(tn_due(&t), -1) << "nothing to wait for";
}

// The line-control bits as the UART has them, to the three settings; only
// what changed is sent again.
TEST_F(Telnet, LineSettingsTable) {
    struct {
        int lcr;
        int size, parity, stop;
    } cases[] = {
        {0x03, 8, 1, 1}, {0x02, 7, 1, 1}, {0x1A, 7, 3, 1}, {0x0A, 7, 2, 1}, {0x2B, 8, 4, 1},
        {0x3B, 8, 5, 1}, {0x07, 8, 1, 2}, {0x04, 5, 1, 3}, {0x01, 6, 1, 1},
    };
    agree();
    for (auto& c : cases) {
        tn_setline(&t, 2400, 0x00);   // from 5 bits, no parity, one stop bit
        t.net.clear();
        tn_setline(&t, 2400, c.lcr);
        bytes want;
        if (c.size != 5) want += sb(CP_DATASIZE, b1(c.size));
        if (c.parity != 1) want += sb(CP_PARITY, b1(c.parity));
        if (c.stop != 1) want += sb(CP_STOPSIZE, b1(c.stop));
        EXPECT_EQ(take(&t.net), want) << std::hex << c.lcr;
    }
    tn_setline(&t, 2400, 0x00);
    t.net.clear();
    tn_setline(&t, 255, 0x00);   // a speed with IAC among its bytes
    EXPECT_EQ(take(&t.net), sb(CP_BAUDRATE, b4(255)));
    tn_setline(&t, 0, 0x40);     // divisor 0 keeps the speed; the break goes on
    EXPECT_EQ(take(&t.net), sb(CP_CONTROL, b1(5)));
    tn_setline(&t, 255, 0x00);
    EXPECT_EQ(take(&t.net), sb(CP_CONTROL, b1(6)));
}

TEST_F(Telnet, ControlLinesFlowAndPurge) {
    agree();
    t.net.clear();
    tn_setmcr(&t, 0x02);
    EXPECT_EQ(take(&t.net), sb(CP_CONTROL, b1(9)));
    tn_setmcr(&t, 0x01);
    EXPECT_EQ(take(&t.net), sb(CP_CONTROL, b1(8)) + sb(CP_CONTROL, b1(12)));
    tn_setmcr(&t, 0x01);
    EXPECT_EQ(take(&t.net), "");
    tn_setflow(&t, TN_FLOWHW);
    EXPECT_EQ(take(&t.net), sb(CP_CONTROL, b1(TN_FLOWHW)));
    tn_purge(&t, 3);
    EXPECT_EQ(take(&t.net), sb(CP_PURGE, b1(3)));
}

TEST_F(Telnet, SettingsBeforePortControlWaitForIt) {
    start();
    tn_setline(&t, 19200, 0x03);
    tn_setmcr(&t, 0x00);
    tn_purge(&t, 1);
    EXPECT_EQ(take(&t.net), "");
    feed(&t, iac(TN_DO, TN_COMPORT));
    EXPECT_EQ(t.net.find(sb(CP_BAUDRATE, b4(19200))), 0u);
    EXPECT_NE(t.net.find(sb(CP_CONTROL, b1(9)) + sb(CP_CONTROL, b1(12))), bytes::npos);
}

// A buffer with IAC at position i, sent and received, whole and split at
// every point between two reads.
TEST_F(Telnet, IacAtEveryPositionAndEverySplit) {
    agree();
    const size_t n = 9;
    for (size_t i = 0; i < n; i++) {
        bytes data;
        for (size_t k = 0; k < n; k++) data += k == i ? (char)TN_IAC : (char)('a' + k);
        t.net.clear();
        tn_send(&t, (const uint8_t*)data.data(), data.size());
        bytes wire = t.net;
        ASSERT_EQ(wire.size(), n + 1);
        EXPECT_EQ(wire.substr(i, 2), bytes(2, (char)TN_IAC));
        for (size_t cut = 0; cut <= wire.size(); cut++) {
            t.data.clear();
            feed(&t, wire.substr(0, cut));
            feed(&t, wire.substr(cut));
            EXPECT_EQ(t.data, data) << "IAC at " << i << ", split at " << cut;
        }
    }
    t.data.clear();
    t.net.clear();
    feed(&t, bytes(6, (char)TN_IAC));
    EXPECT_EQ(t.data, bytes(3, (char)TN_IAC));
    EXPECT_EQ(t.net, "") << "no command made of data";
}

TEST_F(Telnet, SubnegotiationsSplitAcrossReads) {
    t.speed = 0x0001C2FF;   // answered as asked: nothing to tell
    agree();
    bytes wire = "ab" + sb(CP_MODEMSTATE + CP_REPLY, b1(0x31)) + "cd" + sb(CP_BAUDRATE + CP_REPLY, b4(0x0001C2FF)) +
                 iac(TN_NOP, 0).substr(0, 2) + "ef";
    for (size_t cut = 0; cut <= wire.size(); cut++) {
        t.data.clear();
        t.msr = 0xB0;
        feed(&t, wire.substr(0, cut));
        feed(&t, wire.substr(cut));
        EXPECT_EQ(t.data, "abcdef") << "split at " << cut;
        EXPECT_EQ(t.msr, 0x30) << "split at " << cut;
        EXPECT_TRUE(t.said.empty()) << t.said[0];
    }
    t.data.clear();
    for (char c : wire) feed(&t, bytes(1, c));
    EXPECT_EQ(t.data, "abcdef") << "a byte at a time";
}

// Line errors keep their place among the bytes however reads split them;
// errors at one place are told together.
TEST_F(Telnet, LineErrorsKeepTheirPlace) {
    agree();
    bytes wire = "ab" + sb(CP_LINESTATE + CP_REPLY, b1(0x08)) + sb(CP_LINESTATE + CP_REPLY, b1(0x04)) + "c" +
                 sb(CP_LINESTATE + CP_REPLY, b1(0x02));
    for (size_t cut = 0; cut <= wire.size(); cut++) {
        t.data.clear();
        t.errs.clear();
        feed(&t, wire.substr(0, cut));
        feed(&t, wire.substr(cut));
        ASSERT_EQ(t.errs.size(), 2u) << "split at " << cut;
        EXPECT_EQ(t.errs[0].at, 2u);
        EXPECT_EQ(t.errs[0].bits, 0x0C) << "framing and parity before c, split at " << cut;
        EXPECT_EQ(t.errs[1].at, 3u);
        EXPECT_EQ(t.errs[1].bits, 0x02) << "overrun after it, split at " << cut;
    }
}

TEST_F(Telnet, ServerStateNotifications) {
    agree();
    feed(&t, sb(CP_MODEMSTATE + CP_REPLY, b1(0x8B)) + "a" + sb(CP_LINESTATE + CP_REPLY, b1(0x71)) + "b" +
                 sb(CP_LINESTATE + CP_REPLY, b1(0x61)) + sb(CP_SUSPEND + CP_REPLY, ""));
    EXPECT_EQ(t.msr, 0x80) << "the delta bits stay with the server";
    ASSERT_EQ(t.errs.size(), 1u) << "data ready and the empty transmitter are no errors";
    EXPECT_EQ(t.errs[0].at, 1u) << "before the b";
    EXPECT_EQ(t.errs[0].bits, 0x10) << "the break";
    EXPECT_TRUE(t.suspended);
    feed(&t, sb(CP_RESUME + CP_REPLY, ""));
    EXPECT_FALSE(t.suspended);
    t.net.clear();
    feed(&t, sb(CP_SIGNATURE, ""));
    EXPECT_EQ(t.net, sb(CP_SIGNATURE + CP_REPLY, "rq5term"));
}

// Answers that differ from what was asked are told once each.
TEST_F(Telnet, ChangedOrRefusedValuesAreToldOnce) {
    t.speed = 115200;
    t.mcr = 0x03;
    agree();
    struct {
        long speed;   // asked for before the answer (0: nothing)
        bytes answer;
        const char* said;
    } cases[] = {
        {0, sb(CP_BAUDRATE + CP_REPLY, b4(9600)), "the server set 9600 bps, not 115200"},
        {57600, sb(CP_BAUDRATE + CP_REPLY, b4(9600)), nullptr},   // told already
        {115200, sb(CP_BAUDRATE + CP_REPLY, b4(115200)), nullptr},
        {0, sb(CP_DATASIZE + CP_REPLY, b1(7)), "the server set 7 data bits, not 8"},
        {0, sb(CP_PARITY + CP_REPLY, b1(3)), "the server set parity even, not none"},
        {0, sb(CP_STOPSIZE + CP_REPLY, b1(2)), "the server set 2 stop bits, not 1"},
        {0, sb(CP_CONTROL + CP_REPLY, b1(TN_FLOWNONE)), nullptr},
        {0, sb(CP_CONTROL + CP_REPLY, b1(9)), "the server keeps DTR off"},
        {0, sb(CP_CONTROL + CP_REPLY, b1(12)), "the server keeps RTS off"},
    };
    for (auto& c : cases) {
        if (c.speed) tn_setline(&t, c.speed, 0x03);
        t.said.clear();
        feed(&t, c.answer);
        if (c.said) {
            ASSERT_EQ(t.said.size(), 1u);
            EXPECT_EQ(t.said[0], c.said);
        } else {
            EXPECT_TRUE(t.said.empty()) << t.said[0];
        }
    }
}

// Answers that no request waits for: before port control is agreed, after
// every request was answered, and a break's end answered as its start (as
// ser2net does) are no refusals.
TEST_F(Telnet, UnaskedAnswersAreNotTold) {
    const bytes unasked = sb(CP_CONTROL + CP_REPLY, b1(9)) + sb(CP_BAUDRATE + CP_REPLY, b4(19200)) +
                          sb(CP_DATASIZE + CP_REPLY, b1(5)) + sb(CP_CONTROL + CP_REPLY, b1(12));
    start();
    feed(&t, unasked);
    EXPECT_TRUE(t.said.empty()) << t.said[0];
    feed(&t, iac(TN_DO, TN_COMPORT));
    feed(&t, sb(CP_BAUDRATE + CP_REPLY, b4(9600)) + sb(CP_DATASIZE + CP_REPLY, b1(8)) +
                 sb(CP_PARITY + CP_REPLY, b1(1)) + sb(CP_STOPSIZE + CP_REPLY, b1(1)) +
                 sb(CP_CONTROL + CP_REPLY, b1(1)) + sb(CP_CONTROL + CP_REPLY, b1(8)) +
                 sb(CP_CONTROL + CP_REPLY, b1(11)));
    EXPECT_TRUE(t.said.empty()) << t.said[0];
    for (int i = 0; i < 15; i++) feed(&t, sb(CP_BAUDRATE + CP_REPLY, b4(1873988957)) + unasked);
    EXPECT_TRUE(t.said.empty()) << t.said[0];
    tn_setline(&t, 9600, 0x43);
    tn_setline(&t, 9600, 0x03);
    feed(&t, sb(CP_CONTROL + CP_REPLY, b1(5)) + sb(CP_CONTROL + CP_REPLY, b1(5)));
    EXPECT_TRUE(t.said.empty()) << t.said[0];
}

// A server that repeats its requests without end gets one answer to each
// option, not one to each request.
TEST_F(Telnet, RepeatedRequestsAreAnsweredOnce) {
    agree();
    t.net.clear();
    bytes flood;
    for (int i = 0; i < 1000; i++)
        for (int o : {(int)TN_ECHO, 24, 31, (int)TN_BINARY, (int)TN_COMPORT})
            flood += iac(TN_WILL, (uint8_t)o) + iac(TN_DO, (uint8_t)o);
    feed(&t, flood);
    EXPECT_EQ(take(&t.net), iac(TN_DONT, TN_ECHO) + iac(TN_WONT, TN_ECHO) + iac(TN_DONT, 24) + iac(TN_WONT, 24) +
                                iac(TN_DONT, 31) + iac(TN_WONT, 31) + iac(TN_DONT, TN_COMPORT));
}

// Requests made faster than the server answers: each answer is held
// against its own request, not against the latest.
TEST_F(Telnet, AnswersToRequestsInQuickSuccession) {
    agree();
    // the start's own requests answered: flow none, DTR on, RTS on
    feed(&t, sb(CP_CONTROL + CP_REPLY, b1(1)) + sb(CP_CONTROL + CP_REPLY, b1(8)) + sb(CP_CONTROL + CP_REPLY, b1(11)));
    tn_setline(&t, 9600, 0x43);   // break on and off at once
    tn_setline(&t, 9600, 0x03);
    tn_setmcr(&t, 0x02);          // DTR off and on (a hang-up)
    tn_setmcr(&t, 0x03);
    feed(&t, sb(CP_BAUDRATE + CP_REPLY, b4(9600)) + sb(CP_CONTROL + CP_REPLY, b1(5)) +
                 sb(CP_CONTROL + CP_REPLY, b1(6)) + sb(CP_CONTROL + CP_REPLY, b1(9)) +
                 sb(CP_CONTROL + CP_REPLY, b1(8)));
    EXPECT_TRUE(t.said.empty()) << t.said[0];
    tn_setmcr(&t, 0x02);
    tn_setmcr(&t, 0x03);
    feed(&t, sb(CP_CONTROL + CP_REPLY, b1(8)) + sb(CP_CONTROL + CP_REPLY, b1(8)));
    ASSERT_EQ(t.said.size(), 1u);
    EXPECT_EQ(t.said[0], "the server keeps DTR on");
}

TEST_F(Telnet, ServerThatRefusesPortControl) {
    start();
    feed(&t, iac(TN_DONT, TN_COMPORT) + iac(TN_WONT, TN_BINARY) + iac(TN_DONT, TN_BINARY));
    ASSERT_EQ(t.said.size(), 1u);
    EXPECT_EQ(t.said[0], "the server refuses port control: a plain telnet line, the port's settings stay the server's");
    EXPECT_EQ(t.cpc, CPC_NONE);
    EXPECT_EQ(tn_due(&t), -1);
    t.net.clear();
    tn_setline(&t, 38400, 0x03);
    EXPECT_EQ(take(&t.net), "");
    // Without BINARY: CR goes as CR NUL unless LF follows, and comes back so.
    tn_send(&t, (const uint8_t*)"a\rb\r\nc\r", 7);
    EXPECT_EQ(take(&t.net), bytes("a\r\0b\r\nc\r\0", 9));
    feed(&t, bytes("x\r\0y\r\nz\0", 8));
    EXPECT_EQ(t.data, bytes("x\ry\r\nz\0", 7));
}

TEST_F(Telnet, ServerThatNeverAnswers) {
    start();   // at 1000
    EXPECT_EQ(tn_due(&t), 1000 + tn_answerwait);
    tn_tick(&t, 1000 + tn_answerwait - 1);
    EXPECT_TRUE(t.said.empty());
    EXPECT_EQ(t.cpc, CPC_ASKED);
    tn_tick(&t, 1000 + tn_answerwait);
    ASSERT_EQ(t.said.size(), 1u);
    EXPECT_EQ(t.said[0], "no answer to port control: a plain telnet line, the port's settings stay the server's");
    EXPECT_EQ(tn_due(&t), -1);
    tn_tick(&t, 99999);
    EXPECT_EQ(t.said.size(), 1u) << "told once";
    feed(&t, bytes("late", 4));
    EXPECT_EQ(t.data, "late") << "the data flows all the same";
    t.net.clear();
    feed(&t, iac(TN_DO, TN_COMPORT));   // a late answer still takes effect
    EXPECT_EQ(t.net.substr(0, 3), iac(TN_WILL, TN_COMPORT));
    EXPECT_EQ(t.cpc, CPC_ON);
}

TEST_F(Telnet, OverlongSubnegotiationIsCutNotOverrun) {
    agree();
    bytes big = bytes{(char)TN_IAC, (char)TN_SB, (char)TN_COMPORT, (char)(CP_MODEMSTATE + CP_REPLY), (char)0x80} +
                bytes(10000, 'z') + bytes{(char)TN_IAC, (char)TN_SE} + "after";
    feed(&t, big);
    EXPECT_EQ(t.msr, 0x80);
    EXPECT_EQ(t.data, "after");
}

}  // namespace
