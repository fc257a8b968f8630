// Start-up, the main loop and the plain writer, on the doubles.
#include <gtest/gtest.h>

#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

// Drives the program from outside: keys, line bytes and modem signals are queued at virtual ticks
// on the doubles, the program or a part of it runs, and the screen memory, the sent bytes and the
// globals are then compared with the expected ones. The writer tests call writec() directly
// between init() and finish(). The loop tests do the same start-up by hand and run mainloop()
// until a queued Alt-X ends it, while others go through rq5main() with an argument list.
// dbl_reset() comes first in each test, before anything is set on the doubles.
int rq5main(int argc, char** argv);

namespace {

// Runs the program with `args`, typing `keys` one by one after the title
// window has gone, then Alt-X.
void run(std::vector<const char*> args, std::vector<int> keys = {}, uint64_t at = 200) {
    // Everything is queued beforehand, since nothing can be typed once rq5main() has the thread.
    // Three keys from tick 200 come at 200, 201 and 202, and Alt-X at 203.
    for (int k : keys) dbl_keyat(at++, k);
    dbl_keyat(at, K_ALTX);
    std::vector<char*> argv{(char*)"rq5term"};
    for (const char* a : args) argv.push_back((char*)a);
    // The list ends in a null pointer, as main() is promised, and the count passed on leaves that
    // entry out.
    argv.push_back(nullptr);
    ASSERT_EQ(rq5main((int)argv.size() - 1, argv.data()), 0);
}

// Widens through unsigned char, so that a byte above 127 becomes a positive key code and not a
// negative int.
std::vector<int> text(const char* s) {
    std::vector<int> v;
    while (*s) v.push_back((unsigned char)*s++);
    return v;
}

// ---- the writer ----

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
    }
    void TearDown() override { finish(); }
    // writec() takes the byte by pointer and may change it, so the value it left there is
    // returned. A negative `at` means crecv as it is at the time of the call.
    int put(int c, int at = -1) {
        writec(&c, at < 0 ? crecv : at);
        return c;
    }
    void puts(const std::string& s) {
        for (unsigned char c : s) put(c);
    }
};

struct wcase {
    int x0, y0;
    int byte;
    int x1, y1;
    int left;          // the int afterwards
};

// Column 79 wraps to the next row, but on row 23 the row stays 23 because the area scrolls
// instead. Backspace stops at column 0 and does not climb to the row above. Backspace, bell, NUL
// and form feed come back as 0, the others as they went in, cut to the low byte: 0x1A5 is left as
// 0xA5.
const wcase wcases[] = {
    {5, 5, 'A', 6, 5, 'A'},
    {79, 5, 'A', 0, 6, 'A'},
    {79, 23, 'A', 0, 23, 'A'},
    {5, 5, 13, 0, 5, 13},
    {5, 5, 10, 5, 6, 10},
    {5, 23, 10, 5, 23, 10},
    {5, 5, 8, 4, 5, 0},
    {0, 5, 8, 0, 5, 0},
    {5, 5, 7, 5, 5, 0},
    {5, 5, 0, 5, 5, 0},
    {5, 5, 12, 0, 0, 0},
    {5, 5, 9, 6, 5, 9},
    {5, 5, 0x1A5, 6, 5, 0xA5},
};

TEST_F(Writer, Table) {
    for (const wcase& c : wcases) {
        // The position is set anew for each case, so no case depends on where the one before it
        // ended.
        x = c.x0;
        y = c.y0;
        EXPECT_EQ(put(c.byte), c.left) << c.byte;
        EXPECT_EQ(x, c.x1) << c.byte;
        EXPECT_EQ(y, c.y1) << c.byte;
    }
}

TEST_F(Writer, PrintableGoesIntoTheCell) {
    x = 3, y = 2;
    put(0xB0, 0x1E);
    // A cell holds the attribute in its high byte and the character in its low byte. Row 2, column
    // 3 is cell 163.
    EXPECT_EQ(pc_vram[2 * 80 + 3], 0x1EB0);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 4);
    EXPECT_EQ(cy, 2);
}

TEST_F(Writer, NulDoesNotEvenMoveTheCursor) {
    x = 3, y = 2;
    // The cursor is put away from x and y on purpose: had writec() set it, wherexy() would give 3
    // and not 40.
    cursor(40, 12);
    put(0);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 40);
}

TEST_F(Writer, BackspaceBlanksInItsAttribute) {
    x = 0, y = 4;
    puts("AB");
    // x is 2 after "AB". The backspace steps to column 1 and writes a blank there in the attribute
    // of this call, not in that of the B.
    put(8, 0x0F);
    EXPECT_EQ(pc_vram[4 * 80 + 1], 0x0F20);
    EXPECT_EQ(dbl_row(4)[0], 'A');
}

TEST_F(Writer, ScrollAtRow23LeavesTheStatusRow) {
    std::string status = dbl_row(24);
    // Row 23 is the last one of the terminal area, so the line feed moves the A up to row 22
    // instead of going down into the status row.
    x = 0, y = 23;
    scrstr(0, 0, "top");
    puts("A\r\n");
    EXPECT_EQ(dbl_row(22)[0], 'A');
    EXPECT_EQ(dbl_row(23), std::string(80, ' '));
    EXPECT_EQ(dbl_row(24), status);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 23);
    // Changed only now, so that the row blanked by the next scroll can be told from the one
    // before.
    crecv = 0x1C;
    put(10);
    EXPECT_EQ(dbl_attr(0, 23), 0x1C) << "scrolling fills with crecv";
}

TEST_F(Writer, FormFeedClearsTheTerminalAreaOnly) {
    std::string status = dbl_row(24);
    scrstr(0, 10, "text");
    put(12);
    EXPECT_EQ(dbl_row(10), std::string(80, ' '));
    // Cleared cells take cnormal, whereas a scroll fills with crecv.
    EXPECT_EQ(dbl_attr(0, 10), cnormal);
    EXPECT_EQ(dbl_row(24), status);
}

// ESC takes the next byte of its own stream, never one of the line's.
TEST_F(Writer, EscWithoutBracketEatsTheNextByte) {
    x = 0, y = 0;
    // The Q waits on the line all the while. A writer that fetched the byte after ESC by itself
    // would take it in place of the Z.
    dbl_rx(port, "Q");
    EXPECT_EQ(put(27), 0);
    EXPECT_EQ(put('Z'), 0);
    EXPECT_EQ(x, 0);
    dbl_deliver();
    EXPECT_EQ(v24qsize(port), 1) << "the line's byte stays in the queue";
    EXPECT_EQ(dbl_row(0)[0], ' ');
}

// ansi_due() gives the ticks left, or -1 when no sequence is open. After 179 of 180 ticks one is
// left and ansi_expire() must keep the ESC; one tick later it drops it, and the Z is printed
// instead of eaten.
TEST_F(Writer, EscAloneIsDroppedAfter180TicksWithoutAWait) {
    uint64_t t0 = dbl_now();
    EXPECT_EQ(put(27), 0);
    EXPECT_EQ(dbl_now(), t0);
    EXPECT_EQ(ansi_due(), 180);
    dbl_advance(179);
    ansi_expire();
    EXPECT_EQ(ansi_due(), 1);
    dbl_advance(1);
    ansi_expire();
    EXPECT_EQ(ansi_due(), -1);
    x = 0, y = 0;
    EXPECT_EQ(put('Z'), 'Z');
    EXPECT_EQ(dbl_row(0)[0], 'Z');
}

// ---- the main loop ----

TEST(MainLoop, TypedKeysGoToTheLine) {
    dbl_reset();
    run({}, text("hello\r"));
    EXPECT_EQ(dbl_tx(0), "hello\r");
    EXPECT_EQ(dbl_row(0), std::string(80, ' ')) << "no echo by default";
}

struct keycase {
    int key;
    const char* sent;
};

// Byte 3, which is Ctrl-C, goes out to the line and does not end the program.
const keycase keycases[] = {
    {K_HOME, "\x1b[H"}, {K_UP, "\x1b[A"},   {K_LEFT, "\x1b[D"}, {K_RIGHT, "\x1b[C"},
    {K_END, "\x1b[K"},  {K_DOWN, "\x1b[B"}, {K_F1, "\x3a"},     {3, "\x03"},
};

TEST(MainLoop, CursorAndOtherKeys) {
    for (const keycase& k : keycases) {
        // A fresh start for each key leaves only that key's bytes in dbl_tx(0). The exact match
        // also shows that Alt-X sends nothing.
        dbl_reset();
        run({}, {k.key});
        EXPECT_EQ(dbl_tx(0), k.sent) << k.key;
    }
}

// The loop alone, with switches set beforehand: keys typed at once, then Alt-X.
void loop(std::vector<int> keys, int echoon, int autolfon) {
    dbl_reset();
    init(0);
    v24setintr(port);
    echo = echoon;
    autolf = autolfon;
    // Keys come one tick apart from the next tick on, so Alt-X is read after the last of them.
    uint64_t t = dbl_now() + 1;
    for (int k : keys) dbl_keyat(t++, k);
    dbl_keyat(t, K_ALTX);
    term.reset();
    // There is no finish() here: the callers still look at x, y and the screen, and call it
    // themselves.
    mainloop();
}

// The A leaves the cursor at column 1. The arrows wander off, Home brings it back to 0,0 and the
// last Right makes it 1,0. The A still stands in its cell, so moving erases nothing.
TEST(MainLoop, EchoMovesTheLocalCursor) {
    loop({'A', K_UP, K_DOWN, K_DOWN, K_RIGHT, K_LEFT, K_LEFT, K_HOME, K_RIGHT}, 1, 0);
    EXPECT_EQ(dbl_tx(0), "A\x1b[A\x1b[B\x1b[B\x1b[C\x1b[D\x1b[D\x1b[H\x1b[C");
    EXPECT_EQ(dbl_row(0)[0], 'A');
    EXPECT_EQ(dbl_attr(0, 0), csend);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    finish();
}

TEST(MainLoop, CursorKeysWithoutEchoOnlySend) {
    loop({K_DOWN, K_RIGHT}, 0, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    finish();
}

TEST(MainLoop, EndBlanksTheRestOfTheRow) {
    dbl_reset();
    // This pass ends at its own Alt-X and leaves the program set up, so that a row can be drawn
    // and the cursor placed before the second pass.
    loop({}, 1, 0);
    for (int i = 0; i < 80; i++) scrca(i, 3, 0x07, '#');
    x = 10, y = 3;
    echo = 1;
    // Cleared so that mainloop() can run again after the Alt-X that ended the first pass.
    done = 0;
    dbl_keyat(dbl_now() + 1, K_END);
    dbl_keyat(dbl_now() + 2, K_ALTX);
    mainloop();
    EXPECT_EQ(dbl_row(3), std::string(10, '#') + std::string(70, ' '));
    EXPECT_EQ(dbl_attr(10, 3), csend);
    EXPECT_EQ(dbl_attr(9, 3), 0x07);
    EXPECT_EQ(x, 10);
    finish();
}

TEST(MainLoop, AutoLinefeedSendsTheOther) {
    loop({13}, 0, 1);
    EXPECT_EQ(dbl_tx(0), "\r\n");
    finish();
    loop({10}, 0, 1);
    EXPECT_EQ(dbl_tx(0), "\n\r");
    finish();
    loop({13}, 0, 0);
    EXPECT_EQ(dbl_tx(0), "\r");
    finish();
}

TEST(MainLoop, ReceivedBytesReachTheScreen) {
    dbl_reset();
    init(0);
    v24setintr(port);
    term.reset();
    // The ESC and the X after it vanish, which joins "two" and "three". The BEL rings once and
    // prints nothing.
    dbl_rxat(0, 10, "line one\r\nline two\x1bXthree\x07");
    dbl_keyat(100, K_ALTX);
    mainloop();
    EXPECT_EQ(dbl_row(0).substr(0, 8), "line one");
    EXPECT_EQ(dbl_row(1).substr(0, 14), "line twothree ");
    EXPECT_EQ(dbl_attr(0, 0), crecv);
    EXPECT_EQ(dbl_bells(), 1);
    finish();
}

TEST(MainLoop, CarrierWatch) {
    dbl_reset();
    init(0);
    v24setintr(port);
    term.reset();
    dbl_keyat(10, 'a');
    dbl_keyat(40, K_ALTX);
    // 0x80 is the carrier detect bit of a PC UART's modem status. It is up for the first pass and
    // down for the second, which gets 30 ticks to notice.
    dbl_msr(0, 0x80);
    crecv = 0x1C;
    mainloop();
    EXPECT_EQ(online, 1);
    EXPECT_EQ(crecv, 0x1C);
    dbl_msr(0, 0);
    done = 0;
    dbl_keyat(dbl_now() + 30, K_ALTX);
    mainloop();
    EXPECT_EQ(online, 0);
    EXPECT_EQ(crecv, cnormal) << "colours of the remote end are dropped";
    finish();
}

// ---- start-up and shutdown ----

struct argcase {
    const char* arg;
    int mode;
    int csend, cstat;
};

// In mode 3 the switch works in either case and with more letters after it, and /X leaves the
// normal set. In mode 7 it changes nothing.
const argcase argcases[] = {
    {nullptr, 3, 0x0F, 0x30}, {"/L", 3, 0x08, 0x18}, {"/l", 3, 0x08, 0x18},
    {"/LCD", 3, 0x08, 0x18},  {"/X", 3, 0x0F, 0x30},
    {"/L", 7, 0x0F, 0x70},    {nullptr, 7, 0x0F, 0x70},
};

TEST(StartUp, ColourSets) {
    for (const argcase& a : argcases) {
        dbl_reset();
        // The mode has to be in place before the program starts, as the colours asserted below
        // depend on it.
        dbl_vmode(a.mode);
        std::vector<const char*> args;
        if (a.arg) args.push_back(a.arg);
        run(args);
        EXPECT_EQ(csend, a.csend) << (a.arg ? a.arg : "none") << " mode " << a.mode;
        EXPECT_EQ(cstat, a.cstat) << (a.arg ? a.arg : "none") << " mode " << a.mode;
    }
}

TEST(StartUp, AltXEndsAtOnce) {
    dbl_reset();
    run({}, {}, 300);
    EXPECT_LE(dbl_now(), 301u) << "no idle second after the last command";
}

// /L is the switch only as the first argument; later it is the device.
TEST(StartUp, LcdOnlyAsFirstArgument) {
    dbl_reset();
    // 0x0F belongs to the normal set; 0x08 would mean that the late /L had been taken as the
    // switch.
    run({"-b", "9600", "/L"});
    EXPECT_EQ(csend, 0x0F);
}

// -L lists the ports and ends before the terminal is taken: no key is read.
TEST(StartUp, ListEndsAtOnce) {
    dbl_reset();
    // Called directly and not through run(), which would queue an Alt-X and so leave a key over.
    std::vector<char*> argv{(char*)"rq5term", (char*)"-L", nullptr};
    EXPECT_EQ(rq5main(2, argv.data()), 0);
    EXPECT_EQ(dbl_keysleft(), 0);
    EXPECT_EQ(dbl_now(), 0u);
}

TEST(StartUp, LineSetAndGivenBack) {
    dbl_reset();
    // Speed and format differ from the 4800 and 0x03 seen during the run, so a line that was not
    // given back would show.
    dbl_lineinit(0, 2400, 0x1A);
    dbl_keyat(150, 'q');
    dbl_keyat(160, K_ALTX);
    std::vector<char*> argv{(char*)"rq5term", nullptr};
    // Look at the line while the program runs.
    dbl_linestate during{};
    // The peer is called when the q goes out at tick 150, ten ticks before Alt-X, and keeps a copy
    // of the line's state at that moment.
    dbl_peer(0, [&](const std::string&) { during = dbl_line(0); });
    ASSERT_EQ(rq5main(1, argv.data()), 0);
    EXPECT_EQ(during.speed, 4800);
    EXPECT_EQ(during.lcr, 0x03);
    EXPECT_EQ(during.mcr & 0x01, 0x01) << "DTR raised";
    EXPECT_EQ(during.mcr & 0x02, 0x02) << "RTS as the device came up, never switched";
    dbl_linestate after = dbl_line(0);
    EXPECT_EQ(after.speed, 2400);
    EXPECT_EQ(after.lcr, 0x1A);
    EXPECT_EQ(after.mcr & 0x01, 0) << "DTR dropped";
    EXPECT_EQ(pc_vram[0], 0x0720) << "the screen is cleared at the end";
}

TEST(StartUp, StatusRow) {
    dbl_reset();
    dbl_keyat(150, K_ALTX);
    init(0);
    EXPECT_EQ(dbl_row(24).substr(0, 11), " Alt-H:Help");
    EXPECT_EQ(dbl_attr(79, 24), cstat);
    finish();
}

TEST(StartUp, APortThatDoesNotOpenIsNamedOnce) {
    dbl_reset();
    dbl_portfail(0, "in use by PID 42");
    // init() itself reports the failure on row 0, which moves y to 1. The tellport() below must
    // then add nothing on row 1.
    init(0);
    EXPECT_NE(dbl_row(0).find("COM1 mem:COM1: in use by PID 42"), std::string::npos) << dbl_row(0);
    EXPECT_EQ(y, 1);
    tellport();
    EXPECT_EQ(dbl_row(1), std::string(80, ' '));
    v24setintr(port);
    v24putc(port, 'x');
    EXPECT_EQ(dbl_tx(0), "") << "the port is silent";
    finish();
}

TEST(StartUp, StopSignalEndsThroughShutdown) {
    dbl_reset();
    dbl_lineinit(0, 9600, 0x03);
    init(0);
    v24setintr(port);
    term.reset();
    // No key is queued, so only the stop can end mainloop(). finish() then has to drop DTR and
    // give back the 9600 set before init().
    dbl_stop();
    mainloop();
    finish();
    EXPECT_EQ(dbl_line(0).mcr & 0x01, 0);
    EXPECT_EQ(dbl_line(0).speed, 9600);
}

}  // namespace
