// Modem commands, the dial dialog and hang-up, on the doubles: what the
// modem gets and when, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "../pc/line.h"
#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

namespace fs = std::filesystem;

// One recorded event. Comparing lists of these checks the text, the order and the exact tick at
// once.
struct sent {
    uint64_t t;       // ticks after the start of the case
    std::string s;
    bool operator==(const sent& o) const { return t == o.t && s == o.s; }
};
// PrintToString escapes control characters, so a CR or Esc can be read in a failure message.
std::ostream& operator<<(std::ostream& o, const sent& s) { return o << s.t << ":" << testing::PrintToString(s.s); }

// The dial window lies at column 15, row 7: its texts relative to that.
const int c0 = 15, r0 = 7;

std::string cells(int col, int row, int len) { return dbl_row(row).substr(col, len); }

// Fixture that records what leaves the port and how the control lines are set, both with ticks
// relative to t0. A case works in its own temporary directory, since the directory file is written
// there by its bare name.
class Modem : public ::testing::Test {
protected:
    fs::path dir, old;
    uint64_t t0 = 0;
    std::vector<sent> log;       // what the port sent, as flushed
    std::vector<sent> dtr;       // the control lines as they were set

    void SetUp() override {
        old = fs::current_path();
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/rq5modemXXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
        dbl_reset();
        init(0);
        v24setintr(port);
        dbl_tx(0);
        t0 = dbl_now();
        // Both watchers are attached after the start-up, so its own line changes are not recorded.
        dbl_peer(0, [this](const std::string& s) { log.push_back({dbl_now() - t0, s}); });
        dbl_mcrwatch(0, [this](int m) { dtr.push_back({dbl_now() - t0, std::to_string(m)}); });
    }
    void TearDown() override {
        finish();
        // The old directory is restored before the temporary one is deleted, so the process is not
        // left in a removed directory.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // Runs f at `ticks` after the start of the case.
    void at(uint64_t ticks, std::function<void()> f) { dbl_at(t0 + ticks, f); }
    uint64_t now() { return dbl_now() - t0; }
    // The modem answers with `reply` `delay` ticks after the first command
    // line it gets, and the carrier comes on with it when `dcd`.
    void modemanswers(const std::string& reply, int delay, bool dcd) {
        // The callback outlives this function, so the flag is on the heap, and copies of the
        // callback share it.
        auto done = std::make_shared<bool>(false);
        dbl_peer(0, [this, reply, delay, dcd, done](const std::string& s) {
            // This peer replaces the one from SetUp, so it has to do the recording as well.
            log.push_back({dbl_now() - t0, s});
            // A piece sent before a pause, such as "ATDT12", has no CR yet and gets no answer; nor
            // does anything after the first full command.
            if (*done || s.back() != '\r') return;
            *done = true;
            uint64_t t = dbl_now() + delay;
            dbl_rxat(0, t, reply);
            if (dcd) dbl_at(t, [] { dbl_msr(0, 0x80); });
        });
    }
};

// ---- modemcmd ----

struct cmdcase {
    const char* cmd;
    std::vector<sent> sends;
    uint64_t end;      // when it returns
};

// A tilde is a pause of 9 ticks and is not sent. In "AT~~Z~X" the Z goes at 18 and the X at 27,
// where the CR is added; 9 quiet ticks later, at 36, the call returns. An empty command still
// sends its CR.
const cmdcase cmdcases[] = {
    {"ATZ", {{0, "ATZ\r"}}, 9},
    {"", {{0, "\r"}}, 9},
    {"AT~~Z~X", {{0, "AT"}, {18, "Z"}, {27, "X\r"}}, 36},
    {"~~~+++~~~ATH", {{27, "+++"}, {54, "ATH\r"}}, 63},
    {"ATDP12~34", {{0, "ATDP12"}, {9, "34\r"}}, 18},
};

TEST_F(Modem, CommandsWithTheirPauses) {
    for (const cmdcase& c : cmdcases) {
        log.clear();
        // Reset per command, since the clock keeps running while the expected ticks start from 0.
        t0 = dbl_now();
        modemcmd(c.cmd);
        EXPECT_EQ(log, c.sends) << c.cmd;
        EXPECT_EQ(now(), c.end) << c.cmd;
    }
}

TEST_F(Modem, CommandSwallowsEchoAndReplyUntilQuiet) {
    // Already in the queue when the command starts, so it has to be dropped as well.
    dbl_rx(0, "stale");
    dbl_deliver();
    dbl_rxat(0, t0 + 2, "ATZ\r");
    dbl_rxat(0, t0 + 8, "\r\nOK\r\n");
    dbl_rxat(0, t0 + 30, "late");
    modemcmd("ATZ");
    // The echo ends at 2 and the reply at 8, and each restarts the quiet time: 8 + 9 is 17, well
    // before the late bytes at 30.
    EXPECT_EQ(now(), 17u) << "quiet for 9 ticks after the last byte";
    EXPECT_TRUE(v24qempty(0));
    dbl_advance(20);
    EXPECT_EQ(v24qsize(0), 4) << "what comes later stays for the terminal";
}

// ---- dial ----

TEST_F(Modem, DialTypedNumberPulseOrTone) {
    struct dcase {
        int mode;
        const char* typed;
        const char* sent;
        uint64_t last;     // when the CR went
    } cases[] = {
        {0, "0815\r", "ATDP0815\r", 0},
        {1, "0815\r", "ATDT0815\r", 0},
        {1, "12~34\r", "ATDT1234\r", 9},
    };
    for (auto& c : cases) {
        log.clear();
        // The carrier left by the case before would make dial refuse.
        dbl_msr(0, 0);
        t0 = dbl_now();
        dialmode = c.mode;
        modemanswers("\r\nCONNECT\r\n", 100, true);
        dbl_keys(c.typed);
        dial(0);
        std::string all;
        for (auto& s : log) all += s.s;
        // Parts are joined before comparing, as the tilde splits the number: "ATDT12" at 0 and
        // "34" with the CR at 9.
        EXPECT_EQ(all, c.sent) << c.typed;
        EXPECT_EQ(log.back().t, c.last) << c.typed;
        // Eleven bytes are CONNECT with a CR LF on both sides.
        EXPECT_EQ(v24qsize(0), 11) << "the modem's answer stays for the terminal";
        v24qclear(0);
    }
}

TEST_F(Modem, DialWithCarrierPresentRefuses) {
    dbl_msr(0, 0x80);
    std::string before = dbl_row(r0 + 2);
    std::vector<std::string> boxes;
    // The first box is looked at on tick 10 and closed on 15; the second, from the redial, on 30
    // and 35.
    for (uint64_t k : {10, 30}) {
        at(k, [&boxes] { boxes.push_back(dbl_row(12).substr(16, 47)); });
        dbl_keyat(t0 + k + 5, K_ESC);
    }
    dial(0);
    dial(1);
    EXPECT_EQ(boxes, std::vector<std::string>(2, "   Existing connection must be aborted first   "));
    EXPECT_EQ(dbl_keysleft(), 0) << "each box waited for its Esc";
    EXPECT_TRUE(log.empty()) << "nothing sent";
    EXPECT_EQ(dbl_row(r0 + 2), before) << "no dial window";
}

// A port whose device is gone dials nothing and says so at once, not
// after the minute of the dial's wait.
TEST_F(Modem, DialWithoutADeviceSaysSo) {
    // The device goes away after the set-up, and is put back further down so that finish finds it
    // again.
    uart_gone(0, true);
    std::string box;
    dbl_keys("0815\r");
    at(10, [&box] { box = dbl_row(12); });
    dbl_keyat(t0 + 15, K_ESC);
    dial(0);
    uart_gone(0, false);
    EXPECT_NE(box.find("COM1 has no device to dial with"), std::string::npos) << box;
    EXPECT_TRUE(log.empty()) << "nothing sent";
    EXPECT_LT(now(), 20u);
}

TEST_F(Modem, EscInTheNumberLeavesNothingToRedial) {
    // Parked away from the window so that the restored position can be recognised.
    cursor(7, 3);
    dbl_keys("12");
    dbl_key(K_ESC);
    dial(0);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 7);
    EXPECT_EQ(cy, 3);
    std::string before = dbl_row(r0 + 2);
    // The abandoned "12" must not count as the last number. No key is queued, so this has to
    // return by itself.
    dial(1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(dbl_row(r0 + 2), before) << "redial of nothing shows nothing";
    EXPECT_EQ(now(), 0u);
}

TEST_F(Modem, SecondsCountThenTimeOutAfter61) {
    dbl_keys("0815\r");
    // The count starts once the command is sent and the modem was quiet
    // for 9 ticks; it shows each counted second of 18 ticks.
    const uint64_t s0 = 9;
    std::vector<std::string> seen;
    // Looked at one tick after each full second: the first at 9 + 18 + 1 = 28.
    for (int k : {1, 2, 60}) at(s0 + 18 * k + 1, [&seen] { seen.push_back(cells(c0 + 10, r0 + 6, 3)); });
    std::string before, after, text;
    int attr = 0;
    // 61 seconds of 18 ticks are 1098, so one tick before that the count still shows 60 and one
    // tick after it the message is there.
    at(s0 + 1097, [&] { before = cells(c0 + 5, r0 + 7, 14) + cells(c0 + 10, r0 + 6, 3); });
    at(s0 + 1099, [&] {
        after = cells(c0 + 5, r0 + 7, 14);
        text = cells(c0 + 16, r0 + 8, 13);
        attr = dbl_attr(c0 + 5, r0 + 7);
    });
    // A key other than Esc must not close the window.
    dbl_keyat(t0 + s0 + 1300, 'x');
    dbl_keyat(t0 + s0 + 1400, K_ESC);
    dial(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"  1", "  2", " 60"}));
    EXPECT_EQ(before, std::string(14, ' ') + " 60");
    EXPECT_EQ(after, "No Connection!");
    EXPECT_EQ(text, "... [Esc] ...");
    EXPECT_EQ(attr, wtext | 0x80) << "it blinks";
    EXPECT_EQ(now(), s0 + 1400) << "the window stays until Esc";
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].s, "ATDP0815\r") << "the modem is not told to stop";
    EXPECT_EQ(dbl_bells(), 0);
}

TEST_F(Modem, EscDuringTheWaitSendsEscAndDropsTheReply) {
    dbl_keys("0815\r");
    dbl_keyat(t0 + 50, 'a');   // other keys are dropped
    // The Esc goes to the modem as a byte at tick 100. The reply at 110 restarts the quiet time,
    // which ends the call at 134.
    dbl_keyat(t0 + 100, K_ESC);
    dbl_rxat(0, t0 + 110, "\r\nNO CARRIER\r\n");
    std::string shown;
    at(105, [&] { shown = cells(c0 + 5, r0 + 7, 19); });
    // The carrier rises after the abort and before the reply, where it must have no effect.
    at(106, [] { dbl_msr(0, 0x80); });
    dial(0);
    EXPECT_EQ(log, (std::vector<sent>{{0, "ATDP0815\r"}, {100, "\x1b"}}));
    EXPECT_EQ(shown, "Connection aborted!");
    EXPECT_EQ(now(), 110u + 24) << "replies dropped until 24 quiet ticks";
    EXPECT_TRUE(v24qempty(0));
    EXPECT_EQ(dbl_keysleft(), 0);
    EXPECT_EQ(dbl_bells(), 0) << "no bells for a carrier without a byte";
}

TEST_F(Modem, OneByteEndsTheWaitBellsOnlyWithCarrier) {
    for (bool dcd : {true, false}) {
        log.clear();
        dbl_msr(0, 0);
        t0 = dbl_now();
        // The bell count runs on through both passes, so the difference is what is compared.
        int bells = dbl_bells();
        std::string row = dbl_row(r0 + 2);
        modemanswers("C", 40, dcd);
        dbl_keys("1\r");
        dial(0);
        // The first byte ends the wait, whatever it is, and it stays in the queue for the
        // terminal.
        EXPECT_EQ(now(), 40u) << dcd;
        EXPECT_EQ(dbl_bells() - bells, dcd ? 2 : 0);
        EXPECT_EQ(v24qsize(0), 1);
        EXPECT_EQ(dbl_row(r0 + 2), row) << "window closed";
        v24qclear(0);
    }
}

TEST_F(Modem, WindowShowsNameAndNumber) {
    // Binary mode keeps the CR LF ends as written. The names are padded so that both numbers start
    // in the same column.
    std::ofstream("KOLVANT.NUM", std::ios::binary) << "Depot                         0711\r\n"
                                                      "Plant north                   0815-42\r\n";
    pbload();
    std::vector<std::string> rows;
    int blink = 0, plain = 0;
    auto look = [&] {
        blink = dbl_attr(c0 + 8, r0 + 4);
        plain = dbl_attr(c0 + 5, r0 + 4);
        rows = {cells(c0 + 5, r0 + 2, 14), cells(c0 + 5, r0 + 3, 11), cells(c0 + 5, r0 + 4, 2),
                cells(c0 + 8, r0 + 4, 7), cells(c0 + 5, r0 + 5, 11), cells(c0 + 5, r0 + 6, 2),
                cells(c0 + 14, r0 + 6, 7)};
    };
    // The directory: Down, CR dials its second entry.
    modemanswers("\r\nCONNECT\r\n", 60, true);
    // The first CR meets an empty number field and opens the directory; Down and the second CR
    // choose the entry.
    dbl_key(13);
    dbl_key(K_DOWN);
    dbl_key(13);
    // Tick 20 lies inside the wait, as the modem does not answer before 60.
    at(20, look);
    dial(0);
    EXPECT_EQ(log[0].s, "ATDP0815-42\r");
    EXPECT_EQ(rows, (std::vector<std::string>{"Get connection", "Plant north", "\xC4\x10", "0815-42",
                                              "[Esc] Abort", "\xDC\xDF", "Seconds"}));
    EXPECT_EQ(blink, wtext | 0x80) << "the number blinks";
    EXPECT_EQ(plain, wtext);

    // Redial: the same entry again.
    v24qclear(0);
    // Without dropping the carrier the redial would be refused.
    dbl_msr(0, 0);
    log.clear();
    t0 = dbl_now();
    // Emptied so that the texts of the first dial cannot pass for those of the second.
    rows.clear();
    modemanswers("\r\nCONNECT\r\n", 60, true);
    at(20, look);
    dial(1);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].s, "ATDP0815-42\r");
    EXPECT_EQ(rows[1], "Plant north");

    // A typed number has no name.
    v24qclear(0);
    dbl_msr(0, 0);
    log.clear();
    t0 = dbl_now();
    modemanswers("\r\nCONNECT\r\n", 60, true);
    dbl_keys("77\r");
    at(20, look);
    dial(0);
    EXPECT_EQ(log[0].s, "ATDP77\r");
    // The name field has to be blank, with nothing left of "Plant north".
    EXPECT_EQ(rows[1], std::string(11, ' '));
}

TEST_F(Modem, EmptyNumberOpensTheDirectoryEscDialsNothing) {
    std::string title;
    dbl_key(13);
    // Esc comes at 30, after the title has been read at tick 10 with the directory open.
    dbl_keyat(t0 + 30, K_ESC);
    at(10, [&title] { title = cells(3, 2, 74); });
    cursor(4, 4);
    dial(0);
    EXPECT_NE(title.find(" Dialing Directory "), std::string::npos) << title;
    EXPECT_TRUE(log.empty());
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 4);
    EXPECT_EQ(cy, 4);
    dial(1);
    EXPECT_TRUE(log.empty()) << "nothing to redial";
}

// ---- dsc ----

TEST_F(Modem, HangUpOrder) {
    struct hcase {
        const char* replies;     // "" or what the modem says 3 ticks after each thing it gets
        std::vector<sent> sends, lines;
        uint64_t end;
    } cases[] = {
        // the control lines as DTR + 2 x RTS: RTS stays on as found
        {"", {{27, "+++"}, {54, "ATH\r"}}, {{63, "2"}, {81, "3"}}, 99},
        {"\r\nOK\r\n", {{27, "+++"}, {54, "ATH\r"}}, {{66, "2"}, {84, "3"}}, 102},
    };
    for (auto& c : cases) {
        log.clear();
        dtr.clear();
        // dsc acts only with a carrier present.
        dbl_msr(0, 0x80);
        t0 = dbl_now();
        std::string replies = c.replies;
        if (!replies.empty())
            dbl_peer(0, [this, replies](const std::string& s) {
                log.push_back({dbl_now() - t0, s});
                if (s == "ATH\r") dbl_rxat(0, dbl_now() + 3, replies);
            });
        std::string shown;
        at(10, [&shown] { shown = cells(24, 7, 19); });
        dsc();
        // 27 ticks of silence go before and after the "+++". ATH leaves at 54, and 9 quiet ticks
        // later DTR drops at 63, rises at 81, and the call ends at 99. A reply at 57 moves the
        // last three by 3 ticks.
        EXPECT_EQ(log, c.sends);
        EXPECT_EQ(dtr, c.lines) << "DTR low for 18 ticks";
        EXPECT_EQ(now(), c.end);
        EXPECT_EQ(shown, "Abort Connection...");
        EXPECT_EQ(cells(24, 7, 19), std::string(19, ' ')) << "window closed";
    }
}

TEST_F(Modem, HangUpWithoutCarrierDoesNothing) {
    dsc();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(dtr.empty());
    // Not even the pause before "+++" is spent.
    EXPECT_EQ(now(), 0u);
}

}  // namespace
