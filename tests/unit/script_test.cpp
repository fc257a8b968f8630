// The script functions against a scripted far end on the virtual clock:
// each case is a script, what the far end says and when, and what the
// script sent, its exit status and its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"
#include "xmpeer.h"

int rq5main(int argc, char** argv);

namespace {

class Script : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dbl_reset();
        dir = dbl_tmpdir("script");
        dbl_stdout();
    }
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // rq5main with args; standard error comes back in *err.
    int run(std::vector<std::string> args, std::string* err = nullptr) {
        std::vector<char*> argv{(char*)"rq5term"};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int r = rq5main((int)argv.size() - 1, argv.data());
        std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return r;
    }
    int batch(const std::string& script, std::string* err = nullptr, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--batch", "--script", file("t.lua", script)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args, err);
    }
};

struct rx {
    uint64_t tick;        // 18 a second
    const char* bytes;
};

struct scase {
    const char* what;
    const char* script;
    std::vector<rx> far;  // what the far end says, and when
    const char* sent;     // what the script sent
    int status;
    const char* message;  // on standard error, "" none looked for
};

// The results go back to the line with send(), so that what the script
// got shows in what it sent.
const scase scases[] = {
    {"send", "send('AT\\r')", {}, "AT\r", 0, ""},
    {"expect over reads", "send(expect('login:', 5000))", {{5, "lo"}, {9, "gin"}, {14, ": "}}, "login:", 0, ""},
    {"expect a pattern", "send(expect('%d+ rows'))", {{3, "got 42 rows\r\n"}}, "42 rows", 0, ""},
    {"expect times out", "send(tostring(expect('ok', 1000))) send(expect('ok', 2000))", {{30, "ok"}}, "nilok", 0, ""},
    {"expect takes up to its match", "expect('a') send(expect('.'))", {{2, "xaYz"}}, "Y", 0, ""},
    {"text before expect waits for it", "msleep(2000) send(expect('boot'))", {{2, "boot"}}, "boot", 0, ""},
    {"read", "send(read(4)) send(read(4, 500)) send(tostring(read(1, 100)))", {{2, "abcdef"}}, "abcdefnil", 0, ""},
    {"read waits for all", "send(read(6, 5000))", {{2, "abc"}, {20, "def"}}, "abcdef", 0, ""},
    {"exit", "send('a') exit(3) send('b')", {}, "a", 3, ""},
    {"exit without a code", "exit()", {}, "", 0, ""},
    {"message", "message('hello there')", {}, "", 0, "rq5term: hello there\n"},
    {"error with its line", "send('a')\nlocal x = nil\nx()\nsend('b')", {}, "a", 1,
     "t.lua:3: attempt to call a nil value"},
    {"error in a function", "\n\nsend(nil)", {}, "", 1, "t.lua:3: bad argument #1 to 'send'"},
    {"error in a pattern", "expect('(', 100)", {{1, "x"}}, "", 1, "t.lua:1: "},
    {"syntax error", "send('a'\n", {}, "", 1, "Script error: "},
    {"error after a wait", "expect('go')\nsend('x')\nerror('stop here')", {{4, "go"}}, "x", 1,
     "t.lua:3: stop here"},
    {"unknown line", "high('CTS')", {}, "", 1, "DTR or RTS"},
    {"unknown protocol", "send_file('kermit', 'x')", {}, "", 1, "xmodem, ymodem or zmodem"},
    {"a file not found", "local ok, m = send_file('xmodem', 'missing.txt') send(tostring(ok) .. ' ' .. m)", {},
     "false File not found", 0, ""},
    {"xmodem receive needs a name", "receive_file('xmodem')", {}, "", 1, "a file name"},
};

TEST_F(Script, Functions) {
    for (const scase& c : scases) {
        dbl_reset();
        for (const rx& r : c.far) dbl_rxat(0, r.tick, r.bytes);
        std::string err;
        EXPECT_EQ(batch(c.script, &err), c.status) << c.what << ": " << err;
        EXPECT_EQ(dbl_tx(0), c.sent) << c.what;
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        }
        if (c.status == 1) {   // one line
            EXPECT_EQ(err.find('\n'), err.size() - 1) << c.what << ": " << err;
        }
    }
}

TEST_F(Script, StandardOutputHasTheFarEnd) {
    dbl_rxat(0, 2, "U-Boot 2024\r\n");
    dbl_rxat(0, 4, "=> ");
    EXPECT_EQ(batch("expect('=> ') send('boot\\r')"), 0);
    EXPECT_EQ(dbl_stdout(), "U-Boot 2024\r\n=> ");
}

// Batch output goes through the map on received bytes, with a stamp at
// each line's start.
TEST_F(Script, StandardOutputMappedAndStamped) {
    dbl_rxat(0, 2, "one\rtwo\r");
    EXPECT_EQ(batch("expect('two')", nullptr, {"--imap", "crlf", "--timestamp=delta"}), 0);
    std::string out = dbl_stdout();
    ASSERT_EQ(out.size(), 2 * (9 + 1 + 4)) << out;
    EXPECT_EQ(out.substr(0, 10), "+   0.000 ");
    EXPECT_EQ(out.substr(10, 4), "one\n");
    EXPECT_EQ(out[14], '+');
    EXPECT_EQ(out.substr(24), "two\n") << out;
}

// The waits end when their time is up on the virtual clock, not sooner.
TEST_F(Script, Sleeps) {
    std::vector<uint64_t> at;
    dbl_peer(0, [&](const std::string&) { at.push_back(dbl_now()); });
    EXPECT_EQ(batch("msleep(500) send('a') sleep(2) send('b') sleep(0.25) send('c')"), 0);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_NEAR((double)at[0], 9.1, 1.5);          // 500 ms
    EXPECT_NEAR((double)(at[1] - at[0]), 36.4, 1.5);   // 2 s
    EXPECT_NEAR((double)(at[2] - at[1]), 4.6, 1.5);
}

TEST_F(Script, Lines) {
    std::vector<int> mcr;
    dbl_mcrwatch(0, [&](int m) { mcr.push_back(m & 3); });
    EXPECT_EQ(batch("low('DTR') low('RTS') high('rts') toggle('DTR') toggle('RTS')"), 0);
    // between the program's own settings at start and at the end
    const std::vector<int> want{2, 0, 2, 3, 1};
    EXPECT_NE(std::search(mcr.begin(), mcr.end(), want.begin(), want.end()), mcr.end()) << testing::PrintToString(mcr);
}

TEST_F(Script, SpeedAndBreak) {
    long sp = 0;
    int lines = 0;
    dbl_peer(0, [&](const std::string&) {
        sp = dbl_line(0).speed;
        lines = dbl_line(0).setlines;
    });
    EXPECT_EQ(batch("send('a') set_speed(115200) send_break() send('b')"), 0);
    EXPECT_EQ(sp, 115200);   // as the second send went
    EXPECT_EQ(dbl_tx(0), "ab");
    (void)lines;
}

TEST_F(Script, LogGoesToTheUsageLog) {
    std::string log = dir + "/usage.log";
    dbl_rxat(0, 2, "seen\n");
    EXPECT_EQ(batch("expect('seen') log('a note')", nullptr, {"--log", log}), 0);
    std::ifstream f(log);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "seen\na note\n");
}

TEST_F(Script, SendFileXmodem) {
    std::string data(300, 'q');
    std::string name = file("f.bin", data);
    xmrecv peer;
    peer.start(2);
    EXPECT_EQ(batch("local ok, m = send_file('xmodem', '" + name + "') send(tostring(ok) .. ' ' .. m)"), 0);
    EXPECT_EQ(peer.file.substr(0, 300), data);
    EXPECT_NE(peer.stray.find("true Transfer complete"), std::string::npos) << peer.stray;
}

TEST_F(Script, TimeoutEndsTheRun) {
    std::string err;
    EXPECT_EQ(batch("expect('never')", &err, {"--timeout", "3"}), 124);
    EXPECT_NEAR((double)dbl_now(), 3 * 18.2, 2);
}

TEST_F(Script, OptionsRefused) {
    std::string err;
    EXPECT_EQ(run({"--script-run", "sometimes"}, &err), 2);
    EXPECT_NE(err.find("once, always or never"), std::string::npos) << err;
    EXPECT_EQ(run({"--socket", "tcp:1"}, &err), 2);
    EXPECT_NE(err.find("unix:PATH"), std::string::npos) << err;
}

// On the full screen: SCRIPT on the status row while it waits, typed keys
// go to the line meanwhile, Esc stops it and is not sent.
TEST_F(Script, EscStopsItOnTheScreen) {
    std::string name = file("w.lua", "send('go') expect('never')");
    std::string status;
    bool told = false;
    dbl_at(20, [&] { status = dbl_row(24); });
    dbl_at(55, [&] {
        for (int r = 0; r < 24; r++) told |= dbl_row(r).find("Script stopped: Esc") != std::string::npos;
        EXPECT_EQ(dbl_row(24).find("SCRIPT"), std::string::npos);
    });
    dbl_keyat(30, 'a');
    dbl_keyat(31, 'b');
    dbl_keyat(40, K_ESC);
    dbl_keyat(45, 'c');
    dbl_keyat(60, K_ALTX);
    EXPECT_EQ(run({"--script", name}), 0);
    EXPECT_NE(status.find("SCRIPT"), std::string::npos) << status;
    EXPECT_EQ(dbl_tx(0), "goabc");
    EXPECT_TRUE(told);
}

// --script-run: at start only, or again when the carrier comes up.
TEST_F(Script, RunAtEachConnect) {
    std::string name = file("c.lua", "send('x')");
    const struct {
        const char* when;
        const char* sent;
    } runs[] = {{"always", "xx"}, {"once", "x"}, {"never", ""}};
    for (const auto& r : runs) {
        dbl_reset();
        dbl_at(100, [] { dbl_msr(0, 0x80); });
        dbl_keyat(200, K_ALTX);
        EXPECT_EQ(run({"--script", name, "--script-run", r.when}), 0) << r.when;
        EXPECT_EQ(dbl_tx(0), r.sent) << r.when;
    }
}

// Alt-1 asks for the name and runs the script; --script-run never keeps it
// from running at start.
TEST_F(Script, AltOneRunsOne) {
    std::string name = file("k.lua", "send('from the key')");
    dbl_keyat(200, K_ALT1);
    uint64_t t = 210;
    for (char ch : name) dbl_keyat(t++, (unsigned char)ch);
    dbl_keyat(t++, K_ENTER);
    dbl_keyat(t + 20, K_ALTX);
    EXPECT_EQ(run({"--script", file("s.lua", "send('at start')"), "--script-run", "never"}), 0);
    EXPECT_EQ(dbl_tx(0), "from the key");
}

}  // namespace
