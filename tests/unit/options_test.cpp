// The command line and its environment settings: argument lists against
// the settings they give, or the message and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"

// Checks the command line at two depths. Tables of argument lists go through parse(), which calls
// parseopts() under an environment made for the case and hands back status, settings and message.
// The later tests run rq5main() itself, to see that parsed options change the modules only when
// the program applies them, that a bad argument ends it early, and that the settings reach the
// serial line. Modules and the global opts outlive a run, so the tests that fill them put the
// defaults back.
int rq5main(int argc, char** argv);

namespace {

// Every variable listed here is cleared around each parse, so that the shell running the tests
// cannot change a result. A new setting belongs in this list too.
const char* const settings[] = {"RQ5TERM_BAUD", "RQ5TERM_DATABITS", "RQ5TERM_PARITY", "RQ5TERM_STOPBITS",
                                "RQ5TERM_FORMAT", "RQ5TERM_FLOW", "RQ5TERM_COM", "RQ5TERM_LOG",
                                "RQ5TERM_NO_DTR", "RQ5TERM_NO_RTS", "RQ5TERM_LCD"};

// Variables set for one case, as name and value.
struct Env {
    std::vector<std::pair<const char*, const char*>> vars;
};

// Returns the status of parseopts(), 0 or 2 in these tables, and copies its message out in both
// cases, so parseopts() has to leave a terminated string in err on success as well.
int parse(std::vector<const char*> args, startopts* o, std::string* msg, const Env& env = {}) {
    for (const char* s : settings) unsetenv(s);
    // Set after the clearing above, so a case sees exactly its own variables.
    for (auto& [k, v] : env.vars) setenv(k, v, 1);
    std::vector<char*> argv{(char*)"rq5term"};
    for (const char* a : args) argv.push_back((char*)a);
    // argv ends with a null pointer as in main(), and the count passed on leaves that pointer out.
    argv.push_back(nullptr);
    char err[300];
    int r = parseopts((int)argv.size() - 1, argv.data(), o, err, sizeof err);
    *msg = err;
    // Cleared again, so that nothing of this case reaches a later test that starts the program.
    for (const char* s : settings) unsetenv(s);
    return r;
}

// What a case expects; fields left at -1 (or null) are not looked at.
struct want {
    // Minus one can stand for "not looked at" because no expected value in the table is negative.
    long speed = -1;
    // Parity counts none, even, odd, mark, space from 0; flow is 0 for none, 1 for hard and 2 for
    // soft; com counts from 0, so --com 3 is 2.
    int dbits = -1, parity = -1, stopbits = -1, flow = -1, com = -1;
    // Null means not looked at, so a case cannot state that no device or log was given.
    const char* dev = nullptr;
    const char* log = nullptr;
    int lcd = -1, nodtr = -1, norts = -1, list = -1, help = -1;
};

// An argument list that must parse, its environment and the settings it must give.
struct good {
    std::vector<const char*> args;
    Env env;
    want w;
};

want w_speed(long s, const char* dev = nullptr) {
    want w;
    w.speed = s;
    w.dev = dev;
    return w;
}
// A part given as -1 stays unchecked, as in the cases that set the parity alone.
want w_format(int d, int p, int s) {
    want w;
    w.dbits = d, w.parity = p, w.stopbits = s;
    return w;
}
// Lets a table row fill in just the fields it cares about; the rest keep the values that mean "not
// looked at".
template <class F> want w_(F f) {
    want w;
    f(w);
    return w;
}

// Options win over the environment, and a later option over an earlier one: --format 7E1 followed
// by -s 2 gives 7, even, 2. A switch from the environment can also be turned off by its value, as
// "0" or "off" do here.
const good goods[] = {
    // no options: the program's own defaults
    {{}, {}, w_([](want& w) { w.speed = 4800, w.dbits = 8, w.parity = 0, w.stopbits = 1, w.flow = 0, w.com = 0, w.lcd = 0; })},
    // the speed in every form, and the device before or after it
    {{"-b", "115200", "/dev/ttyUSB0"}, {}, w_speed(115200, "/dev/ttyUSB0")},
    {{"/dev/ttyUSB0", "-b", "115200"}, {}, w_speed(115200, "/dev/ttyUSB0")},
    {{"-b921600"}, {}, w_speed(921600)},
    {{"--baud=460800"}, {}, w_speed(460800)},
    {{"--baud", "250000"}, {}, w_speed(250000)},
    {{"--bau", "57600"}, {}, w_speed(57600)},   // a unique prefix (--ba is also --batch)
    // the format, whole and in its parts
    {{"--format", "7E1"}, {}, w_format(7, 1, 1)},
    {{"--format=8n2"}, {}, w_format(8, 0, 2)},
    {{"--format", "5M1"}, {}, w_format(5, 3, 1)},
    {{"--format", "8S1"}, {}, w_format(8, 4, 1)},
    {{"-d", "7", "-p", "odd", "-s", "2"}, {}, w_format(7, 2, 2)},
    {{"--parity", "Even"}, {}, w_format(-1, 1, -1)},
    {{"-p", "e"}, {}, w_format(-1, 1, -1)},
    {{"--format", "7E1", "-s", "2"}, {}, w_format(7, 1, 2)},   // later wins
    // flow, port, log, lines
    {{"-f", "hard"}, {}, w_([](want& w) { w.flow = 1; })},
    {{"--flow=soft"}, {}, w_([](want& w) { w.flow = 2; })},
    {{"--flow", "none"}, {}, w_([](want& w) { w.flow = 0; })},
    {{"--com", "3"}, {}, w_([](want& w) { w.com = 2; })},
    {{"-l", "cap.log"}, {}, w_([](want& w) { w.log = "cap.log"; })},
    {{"--log=cap.log"}, {}, w_([](want& w) { w.log = "cap.log"; })},
    {{"--no-dtr", "--no-rts"}, {}, w_([](want& w) { w.nodtr = 1, w.norts = 1; })},
    // /L only as the first argument; -L is the list
    {{"/L"}, {}, w_([](want& w) { w.lcd = 1; })},
    {{"/lcd", "-b", "9600"}, {}, w_([](want& w) { w.lcd = 1, w.speed = 9600; })},
    {{"-b", "9600", "/L"}, {}, w_([](want& w) { w.lcd = 0, w.dev = "/L"; })},
    {{"-L"}, {}, w_([](want& w) { w.lcd = 0, w.list = 1; })},
    {{"--lcd"}, {}, w_([](want& w) { w.lcd = 1; })},
    {{"-Lh"}, {}, w_([](want& w) { w.list = 1, w.help = 1; })},
    {{"--", "-b"}, {}, w_([](want& w) { w.dev = "-b", w.speed = 4800; })},
    // the settings, and options over them
    {{}, {{{"RQ5TERM_BAUD", "9600"}}}, w_speed(9600)},
    {{"-b", "19200"}, {{{"RQ5TERM_BAUD", "9600"}}}, w_speed(19200)},
    {{}, {{{"RQ5TERM_FORMAT", "7E1"}, {"RQ5TERM_FLOW", "hard"}}}, w_([](want& w) { w.dbits = 7, w.parity = 1, w.flow = 1; })},
    {{"--format", "8N1"}, {{{"RQ5TERM_FORMAT", "7E1"}}}, w_format(8, 0, 1)},
    {{}, {{{"RQ5TERM_NO_DTR", "1"}, {"RQ5TERM_NO_RTS", "0"}}}, w_([](want& w) { w.nodtr = 1, w.norts = 0; })},
    {{}, {{{"RQ5TERM_LCD", "off"}}}, w_([](want& w) { w.lcd = 0; })},
    {{}, {{{"RQ5TERM_COM", "4"}}}, w_([](want& w) { w.com = 3; })},
};

TEST(Options, ArgumentListsGiveTheirSettings) {
    for (const good& g : goods) {
        std::string all;
        for (const char* a : g.args) all += std::string(a) + " ";
        // The trace shows the command line with its environment in brackets, which names the
        // failing row of the table.
        for (auto& [k, v] : g.env.vars) all += std::string("[") + k + "=" + v + "] ";
        SCOPED_TRACE(all);
        startopts o;
        std::string msg;
        // Ends the test on a failed parse, because the settings compared below would then mean
        // nothing.
        ASSERT_EQ(parse(g.args, &o, &msg, g.env), 0) << msg;
        const want& w = g.w;
        if (w.speed >= 0) {
            EXPECT_EQ(o.speed, w.speed);
        }
        if (w.dbits >= 0) {
            EXPECT_EQ(o.dbits, w.dbits);
        }
        if (w.parity >= 0) {
            EXPECT_EQ(o.parity, w.parity);
        }
        if (w.stopbits >= 0) {
            EXPECT_EQ(o.stopbits, w.stopbits);
        }
        if (w.flow >= 0) {
            EXPECT_EQ(o.flow, w.flow);
        }
        if (w.com >= 0) {
            EXPECT_EQ(o.com, w.com);
        }
        if (w.dev) {
            EXPECT_STREQ(o.dev, w.dev);
        }
        if (w.log) {
            EXPECT_STREQ(o.log, w.log);
        }
        if (w.lcd >= 0) {
            EXPECT_EQ(o.lcd, w.lcd);
        }
        if (w.nodtr >= 0) {
            EXPECT_EQ(o.nodtr, w.nodtr);
        }
        if (w.norts >= 0) {
            EXPECT_EQ(o.norts, w.norts);
        }
        if (w.list >= 0) {
            EXPECT_EQ(o.list, w.list);
        }
        if (w.help >= 0) {
            EXPECT_EQ(o.help, w.help);
        }
    }
}

// An argument list that must be refused, with its environment and message.
struct bad {
    std::vector<const char*> args;
    Env env;
    const char* msg;   // the whole line
};

// The message names the source as the user gave it: "-b", "--baud" or the environment variable.
// "-9600" after -b is taken as its value and not as another option, and "--no" is refused because
// it begins more than one.
const bad bads[] = {
    {{"-b", "abc"}, {}, "rq5term: -b: 'abc' is not a speed in bits per second, such as 115200"},
    {{"--baud=0"}, {}, "rq5term: --baud: '0' is not a speed in bits per second, such as 115200"},
    {{"-b", "-9600"}, {}, "rq5term: -b: '-9600' is not a speed in bits per second, such as 115200"},
    {{"--baud"}, {}, "rq5term: --baud: needs a speed in bits per second, such as 115200"},
    {{"--format", "9Q1"}, {}, "rq5term: --format: '9Q1' is not data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2, such as 8N1 or 7E1"},
    {{"--format", "8N3"}, {}, "rq5term: --format: '8N3' is not data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2, such as 8N1 or 7E1"},
    {{"-d", "9"}, {}, "rq5term: -d: '9' is not 5, 6, 7 or 8"},
    {{"--parity", "x"}, {}, "rq5term: --parity: 'x' is not none, even, odd, mark or space"},
    {{"-s", "3"}, {}, "rq5term: -s: '3' is not 1 or 2"},
    {{"-f", "rts"}, {}, "rq5term: -f: 'rts' is not none, hard or soft"},
    {{"--com", "5"}, {}, "rq5term: --com: '5' is not 1, 2, 3 or 4"},
    {{"--bogus"}, {}, "rq5term: --bogus: unknown option (see --help)"},
    {{"-x"}, {}, "rq5term: -x: unknown option (see --help)"},
    {{"--no"}, {}, "rq5term: --no: ambiguous option (see --help)"},
    {{"--no-dtr=1"}, {}, "rq5term: --no-dtr: takes no value"},
    {{"/dev/a", "/dev/b"}, {}, "rq5term: /dev/b: one DEVICE only (it was /dev/a)"},
    {{}, {{{"RQ5TERM_BAUD", "fast"}}}, "rq5term: RQ5TERM_BAUD: 'fast' is not a speed in bits per second, such as 115200"},
};

TEST(Options, BadArgumentsGiveOneLineAndStatus2) {
    for (const bad& b : bads) {
        SCOPED_TRACE(b.msg);
        startopts o;
        std::string msg;
        EXPECT_EQ(parse(b.args, &o, &msg, b.env), 2);
        EXPECT_EQ(msg, b.msg);
    }
}

// What the modules hold that an option sets.
struct modstate {
    // Copies of the program's globals of the same names, taken together so that two moments can be
    // compared.
    long sblimit, hexgap;
    int stamps, stampfmt, logstamps, imap, omap, lineview, scriptrun, zmodemauto, zmodemoverwrite;
    // Held as a string, so that comparing looks at the text and not the pointer; a null scriptfile
    // becomes "".
    std::string scriptfile;
    // Compares all fields, so an option that also changes a setting it should leave alone is
    // noticed.
    bool operator==(const modstate&) const = default;
};

modstate modnow() {
    // The values are assigned by position and must stay in the order of the fields in modstate.
    return {sblimit, hexgap, stamps, stampfmt, logstamps, imap, omap, lineview, scriptrun, zmodemauto,
            zmodemoverwrite, scriptfile ? scriptfile : ""};
}

struct applycase {
    std::vector<const char*> args;
    // Gets the state before the options and changes only what they should change, so the rows do
    // not depend on the defaults.
    void (*want)(modstate& m);   // what the modules hold once the options are applied
};

// Stamps and character maps also switch lineview on, which each such row has to state. Several
// maps in one option add up: "bsdel,delbs" gives 0xC0.
const applycase applycases[] = {
    {{"--scrollback", "250"}, [](modstate& m) { m.sblimit = 250; }},
    {{"--hex-gap=40"}, [](modstate& m) { m.hexgap = 40; }},
    {{"--timestamp=iso"}, [](modstate& m) { m.stamps = 1, m.stampfmt = 1, m.lineview = 1; }},
    {{"--log-timestamps"}, [](modstate& m) { m.logstamps = 1, m.lineview = 1; }},
    {{"--imap", "crlf", "--omap", "bsdel,delbs"}, [](modstate& m) { m.imap = 1, m.omap = 0xC0, m.lineview = 1; }},
    {{"--script", "s.lua", "--script-run", "never"}, [](modstate& m) { m.scriptfile = "s.lua", m.scriptrun = 0; }},
    {{"--no-zmodem-auto", "--zmodem-overwrite"}, [](modstate& m) { m.zmodemauto = 0, m.zmodemoverwrite = 1; }},
};

// The program started only to tell its version, with args behind it.
int version(std::vector<const char*> args) {
    // With --version the program applies its options and returns without running the terminal,
    // which makes it a short way to apply a list, or with no args to set the defaults again.
    std::vector<char*> argv{(char*)"rq5term", (char*)"--version"};
    for (const char* a : args) argv.push_back((char*)a);
    argv.push_back(nullptr);
    // Captured and thrown away, to keep the version text out of the test's output.
    testing::internal::CaptureStdout();
    int r = rq5main((int)argv.size() - 1, argv.data());
    testing::internal::GetCapturedStdout();
    return r;
}

// Reading the command line changes no module; the program applies what was
// read when it starts.
TEST(Options, ParsingLeavesTheModulesUntilApplied) {
    for (const applycase& c : applycases) {
        SCOPED_TRACE(c.args[0]);
        dbl_reset();
        // The previous round left its options applied, so each round first goes back to the
        // defaults and takes its starting state from there.
        ASSERT_EQ(version({}), 0);   // the program's own settings
        modstate before = modnow();
        startopts o;
        std::string msg;
        ASSERT_EQ(parse(c.args, &o, &msg), 0) << msg;
        EXPECT_TRUE(modnow() == before) << "parsed, not applied";
        ASSERT_EQ(version(c.args), 0);
        // Everything the row does not mention is expected to be as before.
        modstate want = before;
        c.want(want);
        EXPECT_TRUE(modnow() == want) << "applied";
    }
    // Leaves modules and opts at their defaults for the tests that follow.
    dbl_reset();
    version({});
    opts = startopts();
}

// The program refuses before it takes the terminal: on the doubles a
// started program would read keys, and the script has none.
TEST(Options, BadArgumentEndsTheProgramWithStatus2) {
    dbl_reset();
    std::vector<char*> argv{(char*)"rq5term", (char*)"--format", (char*)"9Q1", nullptr};
    // The count is 3 because the program's name is included and the closing null is not.
    EXPECT_EQ(rq5main(3, argv.data()), 2);
}

// The settings reach the line at start: format, port and the control lines.
TEST(Options, StartTakesTheLineAsAsked) {
    dbl_reset();
    // Alt-X ends the program, without which rq5main() would not return.
    dbl_keyat(200, K_ALTX);
    std::vector<char*> argv{(char*)"rq5term", (char*)"--format", (char*)"7E1", (char*)"--com",
                            (char*)"2", (char*)"--no-dtr", (char*)"--no-rts", (char*)"-b", (char*)"9600", nullptr};
    dbl_linestate l{};
    // The line is looked at while the program runs, at 100, since leaving at 200 may change it
    // again. Index 1 is COM2.
    dbl_at(100, [&] { l = dbl_line(1); });
    int before = dbl_line(0).setlines;
    ASSERT_EQ(rq5main(9, argv.data()), 0);
    // The run stored its options in the global opts, which would otherwise stay for later tests.
    opts = startopts();
    EXPECT_EQ(l.mcr, 0) << "DTR and RTS low";
    EXPECT_EQ(l.speed, 9600);
    // 0x1A is 7E1 in the line control register: 2 for 7 data bits, bit 2 clear for one stop bit,
    // and 0x18 for parity on and even.
    EXPECT_EQ(l.lcr & 0x3F, 0x1A);
    EXPECT_EQ(dbl_line(0).setlines, before) << "COM1 is not touched";
}

}  // namespace
