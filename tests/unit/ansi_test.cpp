// The ANSI escape interpreter, driven as the main loop drives it: bytes
// arrive on the line and each one taken from the queue goes to the writer;
// the clock moves on while bytes are due, and drops what is cut off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

class Ansi : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
    }
    void TearDown() override { finish(); }
};

// Writes everything that has come or is due to come, byte by byte, with the
// received-text colour of the moment, as the main loop does.
void drain() {
    for (;;) {
        dbl_deliver();
        ansi_expire();
        if (!v24qsize(port)) {
            if (!dbl_rxpending(port)) return;
            dbl_advance(1);
            continue;
        }
        unsigned char b;
        v24getc(port, &b, 0);
        int c = b;
        recvc(&c);
    }
}

void feed(const std::string& s) {
    dbl_rx(port, s);
    drain();
}

// Every cell of the terminal area a '#' in 0x1E.
void fill() {
    for (int r = 0; r < 24; r++)
        for (int i = 0; i < 80; i++) scrca(i, r, 0x1E, '#');
}

std::string hashes(int n) { return std::string(n, '#'); }

// ---- cursor movement ----

struct movecase {
    int x0, y0;
    const char* seq;
    int x, y;
};

const movecase movecases[] = {
    {0, 0, "\x1b[5;10H", 9, 4},      {30, 10, "\x1b[H", 0, 0},
    {30, 10, "\x1b[0;0H", 0, 0},     {30, 10, "\x1b[1;1H", 0, 0},
    {0, 0, "\x1b[99;99H", 79, 23},   {0, 0, "\x1b[5;10f", 9, 4},
    {30, 10, "\x1b[7H", 0, 6},       {30, 10, "\x1b[;7H", 6, 0},
    {30, 10, "\x1b[24;80H", 79, 23}, {30, 10, "\x1b[25;81H", 79, 23},
    {5, 0, "\x1b[A", 5, 0},          {5, 10, "\x1b[A", 5, 9},
    {5, 10, "\x1b[3A", 5, 7},        {5, 10, "\x1b[0A", 5, 9},
    {5, 10, "\x1b[20A", 5, 0},       {5, 22, "\x1b[3B", 5, 23},
    {5, 10, "\x1b[B", 5, 11},        {5, 10, "\x1b[C", 6, 10},
    {78, 10, "\x1b[5C", 79, 10},     {0, 10, "\x1b[D", 0, 10},
    {10, 10, "\x1b[4D", 6, 10},      {10, 10, "\x1b[2;3A", 10, 8},
    // five digits beyond a signed 16-bit value still leave the cursor inside
    {5, 10, "\x1b[99999;99999H", 79, 23}, {5, 10, "\x1b[32768A", 5, 0},
    {5, 10, "\x1b[40000C", 79, 10},  {5, 10, "\x1b[65536D", 0, 10},
    {5, 10, "\x1b[65535B", 5, 23},   {5, 10, "\x1b[00003C", 8, 10},
};

TEST_F(Ansi, CursorMoves) {
    fill();
    for (const movecase& m : movecases) {
        x = m.x0, y = m.y0;
        feed(m.seq);
        EXPECT_EQ(x, m.x) << m.seq + 1;
        EXPECT_EQ(y, m.y) << m.seq + 1;
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, m.x) << "hardware cursor " << m.seq + 1;
        EXPECT_EQ(cy, m.y) << "hardware cursor " << m.seq + 1;
    }
    for (int r = 0; r < 24; r++) EXPECT_EQ(dbl_row(r), hashes(80)) << "nothing shown, row " << r;
}

// ---- clearing ----

TEST_F(Ansi, EraseDisplayOnlyWithTwo) {
    std::string status = dbl_row(24);
    for (const char* seq : {"\x1b[J", "\x1b[0J", "\x1b[1J", "\x1b[3J"}) {
        fill();
        x = 20, y = 7;
        feed(seq);
        EXPECT_EQ(dbl_row(7), hashes(80)) << seq + 1;
        EXPECT_EQ(x, 20) << seq + 1;
        EXPECT_EQ(y, 7) << seq + 1;
    }
    x = 20, y = 7;
    feed("\x1b[2J");
    for (int r = 0; r < 24; r++) {
        EXPECT_EQ(dbl_row(r), std::string(80, ' ')) << r;
        EXPECT_EQ(dbl_attr(40, r), cnormal) << r;
    }
    EXPECT_EQ(dbl_row(24), status);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(Ansi, EraseLineFromTheCursorWhateverTheParameter) {
    for (const char* seq : {"\x1b[K", "\x1b[0K", "\x1b[1K", "\x1b[2K"}) {
        fill();
        x = 10, y = 5;
        feed(seq);
        EXPECT_EQ(dbl_row(5), hashes(10) + std::string(70, ' ')) << seq + 1;
        EXPECT_EQ(dbl_attr(10, 5), crecv) << seq + 1;
        EXPECT_EQ(dbl_attr(9, 5), 0x1E) << seq + 1;
        EXPECT_EQ(dbl_row(4), hashes(80)) << seq + 1;
        EXPECT_EQ(dbl_row(6), hashes(80)) << seq + 1;
        EXPECT_EQ(x, 10) << seq + 1;
        EXPECT_EQ(y, 5) << seq + 1;
    }
}

// Typed keys echoed have their own sequences: ESC [ K typed blanks in the
// echo's colour, and takes nothing from the line.
TEST_F(Ansi, EchoedSequenceBlanksInTheWritersAttribute) {
    fill();
    x = 70, y = 2;
    dbl_rx(port, "HELLO");
    for (int k : {27, (int)'[', (int)'K'}) {
        int c = k;
        writec(&c, csend);
        EXPECT_EQ(c, 0);
    }
    EXPECT_EQ(dbl_row(2), hashes(70) + std::string(10, ' '));
    EXPECT_EQ(dbl_attr(75, 2), csend);
    EXPECT_EQ(crecv, cnormal);
    dbl_deliver();
    EXPECT_EQ(v24qsize(port), 5) << "the line's bytes are left to the line";
}

// A typed ESC left alone does not take what the line brings.
TEST_F(Ansi, TypedEscTakesNoReceivedByte) {
    x = 0, y = 4;
    int c = 27;
    writec(&c, csend);
    feed("HELLO");
    EXPECT_EQ(dbl_row(4).substr(0, 6), "HELLO ");
}

// ---- saved position ----

// Where ESC[u puts a cursor that stood at (33, 12), as column * 100 + row.
int restoredplace() {
    dbl_reset();
    init(0);
    v24setintr(port);
    x = 33;
    y = 12;
    feed("\x1b[u");
    return x * 100 + y;
}

TEST(AnsiFresh, RestoreBeforeAnySaveGoesHome) {
    // The saved place lives for the whole run: look at it in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(restoredplace()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Ansi, SaveAndRestore) {
    x = 12, y = 7;
    feed("\x1b[s\x1b[20;70H\x1b[3A");
    EXPECT_EQ(x, 69);
    EXPECT_EQ(y, 16);
    feed("\x1b[u");
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 7);
    feed("\x1b[2J\x1b[u");
    EXPECT_EQ(x, 12) << "the saved place outlives a clear";
    EXPECT_EQ(y, 7);
}

// ---- colours ----

struct sgrcase {
    int before;
    const char* seq;
    int after;
};

const sgrcase sgrcases[] = {
    {0x07, "\x1b[1;31;44m", 0x1C},  {0x1C, "\x1b[0m", 0x07},
    {0x1C, "\x1b[m", 0x07},         {0x1C, "\x1b[;m", 0x07},
    {0x1C, "\x1b[7m", 0x70},        {0x8F, "\x1b[7m", 0x70},
    {0x07, "\x1b[5m", 0x87},        {0x07, "\x1b[5m\x1b[5m", 0x87},
    {0x07, "\x1b[5;5m", 0x87},      {0x1C, "\x1b[8m", 0x00},
    {0x07, "\x1b[1m", 0x0F},        {0x0F, "\x1b[1m", 0x0F},
    {0x8F, "\x1b[32m", 0x8A},       {0x8F, "\x1b[46m", 0xBF},
    {0x07, "\x1b[30;47m", 0x70},    {0x07, "\x1b[31;0m", 0x07},
    {0x07, "\x1b[0;31m", 0x04},     {0x07, "\x1b[2;3;4;38;39;49;90;100m", 0x07},
    {0x07, "\x1b[32768m", 0x07},    {0x07, "\x1b[00031m", 0x04},
    {0x07, "\x1b[0;0;0;0;0;0;0;0;0;31m", 0x04},
};

TEST_F(Ansi, SelectGraphicRendition) {
    for (const sgrcase& s : sgrcases) {
        crecv = s.before;
        x = 40, y = 10;
        feed(s.seq);
        EXPECT_EQ(crecv, s.after) << std::hex << s.before << " " << s.seq + 1;
        EXPECT_EQ(x, 40) << s.seq + 1;
    }
}

// ANSI colour order to the PC's: black red green yellow blue magenta cyan white.
TEST_F(Ansi, ColourNumbers) {
    const int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; i++) {
        crecv = 0x00;
        feed("\x1b[3" + std::to_string(i) + "m");
        EXPECT_EQ(crecv, pc[i]) << "foreground " << i;
        crecv = 0x00;
        feed("\x1b[4" + std::to_string(i) + "m");
        EXPECT_EQ(crecv, pc[i] << 4) << "background " << i;
    }
}

TEST_F(Ansi, ColourAppliesToWhatFollows) {
    x = 0, y = 3;
    feed("A\x1b[1;31;44mB\x1b[0mC");
    EXPECT_EQ(dbl_row(3).substr(0, 4), "ABC ");
    EXPECT_EQ(dbl_attr(0, 3), 0x07);
    EXPECT_EQ(dbl_attr(1, 3), 0x1C);
    EXPECT_EQ(dbl_attr(2, 3), 0x07);
    EXPECT_EQ(x, 3);
}

// ---- malformed and cut-off sequences ----

struct badcase {
    const char* in;
    const char* shown;   // what the writer shows of it, from column 0
};

const badcase badcases[] = {
    {"\x1b[?25l", "25l"},
    {"\x1b[123456m", "m"},
    {"\x1b[1;1;1;1;1;1;1;1;1;1;31m", "31m"},   // the eleventh parameter
    {"\x1b[12;ab", "b"},                       // 'a' ends it and matches nothing
    {"\x1b[5;10Z", ""},
    {"\x1b[=3h", "3h"},
};

TEST_F(Ansi, MalformedSequencesAreDropped) {
    for (const badcase& b : badcases) {
        feed("\x1b[2J");
        crecv = 0x07;
        feed(b.in);
        std::string want = std::string(b.shown) + std::string(80 - std::strlen(b.shown), ' ');
        EXPECT_EQ(dbl_row(0), want) << b.in + 1;
        EXPECT_EQ(crecv, 0x07) << b.in + 1;
        EXPECT_EQ(x, (int)std::strlen(b.shown)) << b.in + 1;
        EXPECT_EQ(y, 0) << b.in + 1;
    }
}

TEST_F(Ansi, CutOffSequenceIsDroppedAfter180Ticks) {
    x = 10, y = 10;
    crecv = 0x07;
    uint64_t t0 = dbl_now();
    feed("\x1b[1;");
    EXPECT_EQ(dbl_now(), t0) << "nothing waits for the rest";
    EXPECT_EQ(ansi_due(), 180);
    dbl_advance(179);
    drain();
    EXPECT_EQ(ansi_due(), 1) << "still open";
    dbl_advance(1);
    drain();
    EXPECT_EQ(ansi_due(), -1) << "dropped";
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    dbl_rxat(port, dbl_now() + 10, "31mA");
    drain();
    EXPECT_EQ(dbl_row(10).substr(10, 4), "31mA") << "the rest comes as text";
    EXPECT_EQ(dbl_attr(13, 10), 0x07);
}

// Each character of a sequence has its own 180 ticks.
TEST_F(Ansi, TimeOutIsPerCharacter) {
    x = 0, y = 0;
    uint64_t t = dbl_now();
    dbl_rx(port, "\x1b[");
    for (char c : std::string("12;40H")) dbl_rxat(port, t += 170, std::string(1, c));
    drain();
    EXPECT_EQ(x, 39);
    EXPECT_EQ(y, 11);
    dbl_rx(port, "\x1b[3");
    dbl_rxat(port, dbl_now() + 181, "B");
    drain();
    EXPECT_EQ(y, 11);
    EXPECT_EQ(dbl_row(11).substr(39, 2), "B ");
}

}  // namespace
