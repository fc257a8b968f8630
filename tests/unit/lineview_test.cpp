// What the line carries, seen: the character maps, the hex view and time
// stamps, and the path of every byte with all of them off.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"
#include "../app/seq.h"

namespace {

// Runs bytes through the same path as the main loop, received ones through showrecv() and sent
// ones through viewsend(), and compares the rows, the attributes, the bytes on the line and the
// log with the expected ones. Maps, hex view and stamps are globals of the program, so a test
// switches them on after SetUp() and TearDown() takes them back. hexsw() and stampsw() flip their
// state, while a changed map or logstamps is followed by viewset(). The log is a temporary file
// put straight into savfp.
class Lineview : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        clrscr();
    }
    void TearDown() override {
        // Both calls are toggles: made without the test, they would switch on a view that was off
        // and carry it into the next test.
        if (hexview) hexsw();
        if (stamps) stampsw();
        mods.reset();
        viewset();
        closelog();
        finish();
    }
    // Everything that came or is due, through the main loop's reader.
    static void drain() {
        // Time moves on one tick at a time, and only when the queue is empty, so each byte is
        // shown at the tick it arrived. Stamps and hex gaps depend on that. It ends when nothing
        // is queued and nothing is still due.
        for (;;) {
            dbl_deliver();
            if (!v24qsize(port)) {
                if (!dbl_rxpending(port)) return;
                dbl_advance(1);
                continue;
            }
            showrecv();
        }
    }
    static void feed(const std::string& s) {
        dbl_rx(port, s);
        drain();
    }
    static void openlog() {
        // The file goes away by itself when it is closed.
        savfp = std::tmpfile();
        dsave = 1;
    }
    static void closelog() {
        // dsave is asked first because the program may have closed the file itself after a failed
        // write; closing it again would be an error.
        if (dsave) std::fclose(savfp);
        dsave = 0;
        savfp = nullptr;
    }
    // Flushes, then reads the whole file from the start. Reading stops at the end of the file, so
    // a later write is appended. `ch` is an int to keep a 0xFF byte apart from EOF.
    static std::string logged() {
        std::fflush(savfp);
        std::rewind(savfp);
        std::string s;
        int ch;
        while ((ch = std::fgetc(savfp)) != EOF) s += (char)ch;
        return s;
    }
    static std::string row(int r) {
        std::string s = dbl_row(r);
        // On a blank row find_last_not_of() gives npos, and npos + 1 wraps to 0, which makes the
        // result empty.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

// Lines of text with colours, cursor moves, controls and every other byte:
// what a flood brings.
std::string flood() {
    // The seed is fixed, so each call gives the same bytes. The log test holds the size and hash
    // of what they produce, so changing a share, or the order of the next() calls, changes both
    // numbers.
    std::string s;
    uint32_t r = 12345;
    // Takes the upper 16 bits of the state, as the low bits of such a generator repeat after short
    // periods.
    auto next = [&] { r = r * 1103515245u + 12345u; return (int)(r >> 16); };
    while (s.size() < 65536) {
        // Out of 100 draws about 70 give a printable character, 10 a CR LF, 9 some escape sequence
        // and 11 any byte at all.
        int k = next() % 100;
        if (k < 70) s += (char)(' ' + next() % 95);
        else if (k < 80) s += "\r\n";
        else if (k < 84) s += "\x1b[" + std::to_string(next() % 40) + ";" + std::to_string(next() % 100) + "m";
        else if (k < 86) s += "\x1b[K";
        else if (k < 88) s += std::string("\x1b") + (char)(' ' + next() % 95);
        else if (k < 89) s += "\x1b[" + std::to_string(next() % 1000000) + "H";
        else s += (char)(next() % 256);
    }
    return s;
}

// The 64-bit FNV-1a hash: xor first, then multiply, with the product wrapping at 64 bits. The
// unsigned char keeps high bytes from being sign-extended into the hash.
uint64_t fnv(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// ---- maps ----

struct mapcase {
    const char* maps;
    const char* in;
    const char* out;
};

// The maps look at one byte at a time and not at its neighbours: lfcrlf turns CR LF into CR CR LF.
// With crlf,ignlf the LF made from a CR stays, while a received LF is dropped. Literals such as
// "\x7f" "b" are split because b would be read as another hex digit.
const mapcase mapcases[] = {
    {"crlf", "a\rb\nc", "a\nb\nc"},
    {"crcrlf", "a\rb\n", "a\r\nb\n"},
    {"igncr", "a\r\nb\r", "a\nb"},
    {"lfcr", "a\nb\r", "a\rb\r"},
    {"lfcrlf", "a\nb\r\n", "a\r\nb\r\r\n"},
    {"ignlf", "a\r\nb\n", "a\rb"},
    {"bsdel", "a\bb\x7f", "a\x7f" "b\x7f"},
    {"delbs", "a\x7f" "b\b", "a\bb\b"},
    {"crlf,ignlf", "a\r\n", "a\n"},
    {"ignlf,lfcrlf", "a\n", "a\r\n"},          // the one first in the table counts
    {"crlf,lfcr", "a\r\nb", "a\n\rb"},         // each byte is mapped once
    {"", "a\r\n\b\x7f", "a\r\n\b\x7f"},
};

TEST(Maps, EachMapOnItsBytes) {
    for (const mapcase& c : mapcases) {
        // Starts with all bits set, so a setting that only added to the old value would show in
        // the output.
        int map = -1;
        ASSERT_EQ(mapsetting(&map, c.maps), 0) << c.maps;
        std::string out;
        for (const char* p = c.in; *p; p++) {
            // Two bytes are enough, since the longest result is CR LF. A count of 0 means that the
            // byte is dropped.
            unsigned char m[2];
            int n = mapbyte(map, (unsigned char)*p, m);
            out.append((const char*)m, n);
        }
        EXPECT_EQ(out, c.out) << c.maps;
    }
    mods.reset();
    viewset();
}

TEST(Maps, UnknownNamesAreRefused) {
    for (const char* v : {"crlf,", "CRLF", "crlf,bogus", "cr", ",", "crlfx"}) {
        // 5 is a mark: a refused list must leave the old setting whole, even when its first name
        // is good, as in "crlf,bogus". Names are matched in full and in lower case, and an empty
        // name is refused too.
        int map = 5;
        EXPECT_EQ(mapsetting(&map, v), -1) << v;
        EXPECT_EQ(map, 5) << v;
    }
}

TEST_F(Lineview, MapsOnTheLineBothWays) {
    ASSERT_EQ(mapsetting(&imap, "crcrlf"), 0);
    ASSERT_EQ(mapsetting(&omap, "crlf,bsdel"), 0);
    viewset();
    openlog();
    feed("one\rtwo\r");
    EXPECT_EQ(row(0), "one");
    EXPECT_EQ(row(1), "two") << "a CR alone ends the line";
    // The log gets the bytes after mapping, two for each CR received.
    EXPECT_EQ(logged(), "one\r\ntwo\r\n");
    echo = 1;
    for (int c : {(int)'x', 13, 8}) viewsend(c);
    echo = 0;
    EXPECT_EQ(dbl_tx(port), "x\n\x7f");
    EXPECT_EQ(row(2), "x") << "the echo shows what went";
}

TEST_F(Lineview, MapsInVtMode) {
    vt_switch(1);
    ASSERT_EQ(mapsetting(&imap, "crcrlf"), 0);
    // Only the log is stamped, so the rows on the screen start with their text. No virtual time
    // passes, hence the zeros.
    logstamps = 1;
    viewset();
    openlog();
    feed("caf\xc3\xa9\rtwo\r");
    EXPECT_EQ(dbl_vtrow(0), "caf\xc3\xa9");
    EXPECT_EQ(dbl_vtrow(1), "two");
    EXPECT_EQ(logged(), "00:00:00.000 caf\xc3\xa9\r\n00:00:00.000 two\r\n");
    vt_switch(0);
}

// A log that fails while a view is on is closed and told, as without one.
TEST_F(Lineview, LogFailureWithAView) {
    logstamps = 1;
    viewset();
    openlog();
    dos_inject(ENOSPC, 1);
    dbl_key(K_ESC);   // the message box that tells it
    feed("a");
    dos_inject(0, 0);
    // The program has closed the file itself. With dsave at 0, closelog() in TearDown() leaves it
    // alone.
    EXPECT_EQ(dsave, 0);
    EXPECT_EQ(savfp, nullptr);
}

// ---- hex view ----

TEST_F(Lineview, HexRowsOfEveryByte) {
    // All 256 values are fed, so CR, LF, ESC and form feed must be shown as digits and not acted
    // on.
    hexsw();
    std::string all;
    for (int i = 0; i < 256; i++) all += (char)i;
    feed(all);
    for (int r = 0; r < 16; r++) {
        // A full row takes 78 characters: offset and blanks 10, digits 49, then a blank, a bar, 16
        // characters and a bar.
        char want[81];
        int n = std::snprintf(want, sizeof want, "%08x  ", r * 16);
        for (int i = 0; i < 16; i++) n += std::snprintf(want + n, sizeof want - n, "%02x %s", r * 16 + i, i == 7 ? " " : "");
        n += std::snprintf(want + n, sizeof want - n, " |");
        for (int i = 0; i < 16; i++) {
            int c = r * 16 + i;
            // Only 32 to 126 are shown as they are; 127 and everything above become dots.
            want[n++] = c >= 32 && c < 127 ? (char)c : '.';
        }
        want[n++] = '|';
        want[n] = 0;
        EXPECT_EQ(row(r), want) << "row " << r;
    }
    EXPECT_EQ(row(2), "00000020  20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | !\"#$%&'()*+,-./|");
    // 256 bytes fill exactly 16 rows, and a full row must not open an empty one below it.
    EXPECT_EQ(row(16), "");
    EXPECT_EQ(dbl_attr(10, 0), crecv);
}

// Bytes at virtual times (ticks of about 55 ms) and the rows they make.
struct gapcase {
    long gap;
    std::vector<std::pair<int, std::string>> bytes;   // tick, bytes
    std::vector<std::string> rows;                     // from column 10
};

// At 100 ms one tick (55 ms) stays on the row and two (110 ms) start a new one. At 500 ms nine
// ticks (494 ms) stay and ten (549 ms) do not. A gap of 0 turns the rule off. The last case has no
// pause at all: the 17th byte goes on because 16 fill a row.
const gapcase gapcases[] = {
    {100, {{0, "AB"}, {1, "C"}, {3, "D"}}, {"41 42 43", "44"}},
    {100, {{0, "A"}, {2, "B"}, {4, "C"}}, {"41", "42", "43"}},
    {0, {{0, "A"}, {50, "B"}}, {"41 42"}},
    {500, {{0, "A"}, {9, "B"}, {19, "C"}}, {"41 42", "43"}},
    {100, {{0, "0123456789abcdefg"}}, {"30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66", "67"}},
};

TEST_F(Lineview, HexGapStartsARow) {
    for (const gapcase& g : gapcases) {
        clrscr();
        hexgap = g.gap;
        hexsw();
        uint64_t t0 = dbl_now();
        // Ticks count from t0, as the clock runs on from one case to the next.
        for (auto& b : g.bytes) dbl_rxat(port, t0 + b.first, b.second);
        drain();
        for (size_t r = 0; r < g.rows.size(); r++)
            EXPECT_EQ(row((int)r).substr(10, 48).substr(0, g.rows[r].size()), g.rows[r]) << "gap " << g.gap << " row " << r;
        EXPECT_EQ(row((int)g.rows.size()), "") << "gap " << g.gap;
        // Switched off again, so that the hexsw() of the next case switches it on.
        hexsw();
    }
}

// A change of direction starts a new row although no time passes. Both directions share one count:
// 3 bytes sent and 6 received put the last row at offset 9. Column 10 holds the first digits and
// column 61 the first character between the bars.
TEST_F(Lineview, HexSentAndReceivedApart) {
    hexsw();
    for (int c : {(int)'A', (int)'T', 13}) viewsend(c);
    feed("\r\nOK\r\n");
    viewsend('B');
    EXPECT_EQ(dbl_tx(port), "AT\rB");
    EXPECT_EQ(row(0), "00000000  41 54 0d                                          |AT.|");
    EXPECT_EQ(row(1), "00000003  0d 0a 4f 4b 0d 0a                                 |..OK..|");
    EXPECT_EQ(row(2), "00000009  42                                                |B|");
    EXPECT_EQ(dbl_attr(10, 0), csend);
    EXPECT_EQ(dbl_attr(61, 0), csend);
    EXPECT_EQ(dbl_attr(10, 1), crecv);
    hexsw();
    feed("text");
    EXPECT_EQ(row(3), "text") << "the text view goes on below";
}

TEST_F(Lineview, HexAfterTheScreenChanged) {
    hexsw();
    feed("abc");
    // The open row is gone from the screen, so the next bytes may not continue it. The offset
    // still goes on from 3.
    clrscr();
    feed("de");
    EXPECT_EQ(row(0), "00000003  64 65                                             |de|") << "a whole row at the top";
    int c = 'T';
    writec(&c, cnormal);   // a message of the program's own
    feed("f");
    EXPECT_EQ(row(1).substr(0, 14), "00000005  66  ") << "on a row of its own";
}

// The stamp and its blank take 13 columns where the offset takes 10, which is why the bar moves
// from column 60 to 61.
TEST_F(Lineview, HexRowsWithTimeStamps) {
    stampsw();
    hexsw();
    dbl_rxat(port, dbl_now() + 100, "hi");
    drain();
    EXPECT_EQ(row(0), "00:00:05.492 68 69" + std::string(43, ' ') + "|hi|") << "the bar at column 61";
    EXPECT_EQ(dbl_attr(0, 0), cstat);
}

// The reader takes text in rows, lines at the foot of the screen together,
// and the rest byte by byte: wherever a run ends (in a row, at its wrap,
// in a sequence, between CR and LF), the screen, the cursor, the rows kept
// and the log are those of the writer taking a byte at a time.
TEST_F(Lineview, RunsCutAnywhereShowAndLogAsBytes) {
    // The pieces aim at the edges: 22 line feeds bring the text to row 22, 78 x and a colour put
    // ABCD across the wrap, 170 w run over more than two rows, and the end scrolls with colours,
    // lone LFs and a doubled CR.
    const std::string s = std::string(22, '\n') + std::string(78, 'x') + "\x1b[1;31mABCD\x1b[0mef\r\n" + "tab\tbs\b\x07q\x7f\xb0\xff" +
                          std::string(170, 'w') + "\x1b[5;10Hat\x1b[Kz\x1b" + "Qy\x1b[33" + "mcol\n\rend" +
                          "\x1b[24;1Hl1\r\nline two\r\n\r\n" + std::string(79, 'y') + "\r\n" + std::string(80, 'z') +
                          "\r\n\x1b[32mm\r\nn\r\np\nq\r\r\nr\r\ns\r\n";
    // The colour sequences in the text change crecv, so the starting value is kept and put back
    // before each run.
    const int look = crecv;
    struct shown {
        std::vector<uint16_t> cells;
        int x, y;
        long kept;
        std::string log, back;   // back: the pages the rows kept show, looked back at
    };
    auto back = [] {
        std::string out;
        // Rounds up to whole pages of 24 rows: 25 rows kept are two pages.
        for (long i = 0; i < (sbrows() + 23) / 24; i++) {
            sbup();
            for (int r = 0; r < 24; r++) out += dbl_row(r) + "\n";
        }
        while (sbback) sbdown();
        // sbdown() has gone back to the live screen by now, so the next run does not start while
        // looking back.
        return out;
    };
    // Clears whatever a run leaves behind, the half-read sequence in ansirx included; otherwise
    // one cut would affect the next.
    auto start = [&] {
        clrscr();
        sbclear();
        ansirx.reset();
        crecv = look;
    };
    auto run = [&](const std::vector<std::string>& runs) {
        start();
        openlog();
        for (const std::string& r : runs) feed(r);
        // Members in braces are filled from left to right, so the cells are copied before back()
        // pages the screen.
        shown out{std::vector<uint16_t>(pc_vram, pc_vram + 24 * 80), x, y, sbrows(), logged(), back()};
        closelog();
        return out;
    };
    // The writer a byte at a time; the log gets what it lets through.
    start();
    std::string log;
    for (unsigned char b : s) {
        int c = b;
        recvc(&c);
        // recvc() sets the int to 0 for a byte that is not to be logged. What is logged is the
        // byte as it came, not the int.
        if (c) log += (char)b;
    }
    const shown want{std::vector<uint16_t>(pc_vram, pc_vram + 24 * 80), x, y, sbrows(), log, back()};
    // Without rows kept, the comparisons of `kept` and `back` would pass on nothing.
    EXPECT_GT(want.kept, 0) << "the text scrolled";
    // Cut 0 makes the first run empty and so feeds the whole text in one go; the others split it
    // once before each later byte.
    for (size_t cut = 0; cut < s.size(); cut++) {
        const shown got = run({s.substr(0, cut), s.substr(cut)});
        EXPECT_EQ(got.cells, want.cells) << "cut at " << cut;
        EXPECT_EQ(got.x, want.x) << "cut at " << cut;
        EXPECT_EQ(got.y, want.y) << "cut at " << cut;
        EXPECT_EQ(got.kept, want.kept) << "cut at " << cut;
        EXPECT_EQ(got.log, want.log) << "cut at " << cut;
        EXPECT_EQ(got.back, want.back) << "cut at " << cut;
    }
}

// The usage log and the printer get from the hex view what they get from
// the text view; with everything off the log is as it always was.
TEST_F(Lineview, LogAsTheTextViewGivesIt) {
    std::string s = flood();
    openlog();
    feed(s);
    std::string text = logged();
    // Shorter than the flood of at least 65536 bytes, because not every byte fed reaches the log.
    EXPECT_EQ(text.size(), 44161u);
    EXPECT_EQ(fnv(text), 2683814854700827041ull) << "the log of a flood with everything off";
    closelog();
    openlog();
    hexsw();
    feed(s);
    EXPECT_EQ(logged(), text);
}

// In VT mode the view takes the screen and gives it back cell for cell:
// wide characters, marks, 256 and 24-bit colours, the cursor.
TEST_F(Lineview, HexViewGivesTheVtScreenBack) {
    vt_switch(1);
    feed("\x1b[38;5;208m\xe6\x97\xa5\xe6\x9c\xac\x1b[48;2;1;2;3m e\xcc\x81\x1b[m\r\n\x1b[1;31mred\x1b[m\x1b[5;7H");
    // Copies two rows in one go, which relies on the second row following the first in memory.
    std::vector<pc_cell> before(pc_vtline[0], pc_vtline[0] + 2 * pc_vtmaxcols);
    // Done twice, so that damage which only shows after a second switch is caught too.
    for (int i = 0; i < 2; i++) {
        hexsw();
        EXPECT_EQ(vtmode, 0);
        feed("hex rows over the screen\r\n");
        hexsw();
    }
    ASSERT_EQ(vtmode, 1);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < pc_vtmaxcols; c++) {
            const pc_cell &a = before[r * pc_vtmaxcols + c], &b = pc_vtline[r][c];
            ASSERT_TRUE(a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.attr == b.attr && a.mark == b.mark)
                << "row " << r << " col " << c;
        }
    EXPECT_EQ(dbl_vtrow(0), "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81");
    // The sequence \x1b[5;7H counts from 1, the cursor from 0, so 6 and 4.
    EXPECT_EQ(dbl_vtcursor().x, 6);
    EXPECT_EQ(dbl_vtcursor().y, 4);
    EXPECT_EQ(pc_vram[0], pc_vtclear) << "the VT screen shows again";
    vt_switch(0);
}

// ---- time stamps ----

// Virtual tick 100 is 00:00:05.492, 120 is 00:00:06.591.
TEST_F(Lineview, StampsAtLineStarts) {
    stampsw();
    dbl_rxat(port, 100, "hel");
    // The CR comes at tick 110, its LF at 120 together with "next". The second row carries 120,
    // the time of its first character.
    dbl_rxat(port, 110, "lo\r");
    dbl_rxat(port, 120, "\nnext\r\n\r\n");
    dbl_rxat(port, 130, "\x1b[31mred\x1b[0m\r\n");
    drain();
    EXPECT_EQ(row(0), "00:00:05.492 hello") << "a line in pieces: one stamp, its first byte's";
    EXPECT_EQ(row(1), "00:00:06.591 next") << "CR LF: one stamp";
    EXPECT_EQ(row(2), "") << "an empty line has nothing to stamp";
    EXPECT_EQ(row(3), "00:00:07.140 red") << "the colour sequence is not cut";
    EXPECT_EQ(dbl_attr(0, 0), cstat);
    // Column 13 is the first after the stamp and its blank. The text keeps the red of its sequence
    // while the stamp has cstat.
    EXPECT_EQ(dbl_attr(13, 3), 0x04);
    stampsw();
    feed("plain\r\nhalf");
    EXPECT_EQ(row(4), "plain");
    stampsw();
    feed(" a line\r\nnext");
    EXPECT_EQ(row(5), "half a line") << "switched on mid-line: from the next line";
    EXPECT_EQ(row(6).substr(13), "next");
}

TEST_F(Lineview, NoStampsOnAScreenDrawnByPosition) {
    stampsw();
    // The cursor move turns stamps off, and the plain line feed after "menu" does not bring them
    // back, so "item" has none either.
    feed("\x1b[5;10Hmenu\r\nitem\r\n");
    EXPECT_EQ(row(4), "         menu");
    EXPECT_EQ(row(5), "item");
    feed("\x0c" "after a form feed\r\n");
    EXPECT_EQ(row(0).substr(13), "after a form feed");
    // "bottom" is placed on row 23 by position and gets no stamp. Its line feed scrolls, so
    // "scrolled" gets one, and the line feed after that moves the two up to rows 21 and 22.
    feed("\x1b[24;1Hbottom\r\nscrolled\r\n");
    EXPECT_EQ(row(21), "bottom");
    EXPECT_EQ(row(22), "00:00:00.000 scrolled") << "a line feed that scrolls: lines again";
}

struct fmtcase {
    const char* name;
    const char* first;
    const char* second;
};

// The lines are 20 ticks apart, which is 1.099 seconds; delta shows that, and 0.000 for the first
// line.
const fmtcase fmtcases[] = {
    {"time", "00:00:05.492 a", "00:00:06.591 b"},
    {"iso", "2000-01-01T00:00:05.492 a", "2000-01-01T00:00:06.591 b"},
    {"delta", "+   0.000 a", "+   1.099 b"},
};

TEST_F(Lineview, StampFormatsOnScreenAndInTheLog) {
    for (const fmtcase& f : fmtcases) {
        // Each format starts from a clock at zero, so ticks 100 and 120 give the same times every
        // time.
        dbl_reset();
        init(0);
        v24setintr(port);
        clrscr();
        ASSERT_EQ(stampsetting(f.name, &stampfmt), 0);
        stampsw();
        logstamps = 1;
        viewset();
        openlog();
        dbl_rxat(port, 100, "a\r\n");
        dbl_rxat(port, 120, "b\r\n");
        drain();
        EXPECT_EQ(row(0), f.first);
        EXPECT_EQ(row(1), f.second);
        EXPECT_EQ(logged(), std::string(f.first) + "\r\n" + f.second + "\r\n");
        closelog();
        stampsw();
    }
    EXPECT_EQ(stampsetting("iso8601", &stampfmt), -1);
}

// ---- the options ----

TEST(ViewOptions, Prefix) {
    // Both spellings, ^ and C-, work in either case, and the key is the letter's low five bits: T
    // is 0x54, which gives 20. Refused are the codes of Enter, Esc, Backspace and Tab, code 0, and
    // anything longer or shorter than one key.
    struct {
        const char* v;
        int ok, key;
    } cases[] = {
        {"^A", 0, 1}, {"^t", 0, 20}, {"C-t", 0, 20}, {"c-a", 0, 1}, {"^_", 0, 31},
        {"^M", 2, 0}, {"^[", 2, 0}, {"^H", 2, 0}, {"^I", 2, 0}, {"c-@", 2, 0}, {"A", 2, 0},
        {"^AB", 2, 0}, {"^", 2, 0}, {"C-", 2, 0},
    };
    for (auto& c : cases) {
        std::vector<char*> argv{(char*)"rq5term", (char*)"--prefix", (char*)c.v, nullptr};
        startopts o;
        char err[300];
        EXPECT_EQ(parseopts(3, argv.data(), &o, err, sizeof err), c.ok) << c.v;
        EXPECT_EQ(o.prefix, c.key) << c.v;
    }
}

struct optcase {
    std::vector<const char*> args;
    const char* env;          // RQ5TERM_TIMESTAMP, or null
    int ok;                   // parseopts' result
    int stamps, fmt, hex, logts;
    long gap;
    const char* dev;
};

// The formats count time 0, iso 1 and delta 2. An option wins over the environment: off beats the
// 1. In rows with result 2 the other columns are not compared.
const optcase optcases[] = {
    {{"--timestamp"}, nullptr, 0, 1, 0, 0, 0, 100, nullptr},
    {{"--timestamp=iso"}, nullptr, 0, 1, 1, 0, 0, 100, nullptr},
    {{"--timestamp", "delta"}, nullptr, 0, 1, 0, 0, 0, 100, "delta"},   // the format only after =
    {{}, "delta", 0, 1, 2, 0, 0, 100, nullptr},
    {{}, "off", 0, 0, 0, 0, 0, 100, nullptr},
    {{"--timestamp=off"}, "1", 0, 0, 0, 0, 0, 100, nullptr},
    {{"--timestamp=isoo"}, nullptr, 2, 0, 0, 0, 0, 100, nullptr},
    {{"--hex", "--hex-gap", "250", "--log-timestamps"}, nullptr, 0, 0, 0, 1, 1, 250, nullptr},
    {{"--hex-gap=x"}, nullptr, 2, 0, 0, 0, 0, 100, nullptr},
    {{"--hex=1"}, nullptr, 2, 0, 0, 0, 0, 100, nullptr},
};

TEST(ViewOptions, Table) {
    for (const optcase& c : optcases) {
        if (c.env) setenv("RQ5TERM_TIMESTAMP", c.env, 1);
        std::vector<char*> argv{(char*)"rq5term"};
        for (const char* a : c.args) argv.push_back((char*)a);
        argv.push_back(nullptr);
        startopts o;
        char err[300];
        // A label needs an argument or an environment value; a row with neither would build a
        // string from a null pointer.
        std::string what = c.args.empty() ? std::string(c.env) : std::string(c.args[0]);
        EXPECT_EQ(parseopts((int)argv.size() - 1, argv.data(), &o, err, sizeof err), c.ok) << what;
        // Removed straight after parsing and before the continue, so that no later case inherits
        // it.
        unsetenv("RQ5TERM_TIMESTAMP");
        if (c.ok) continue;
        EXPECT_EQ(o.stamps, c.stamps) << what;
        EXPECT_EQ(o.stampfmt, c.fmt) << what;
        EXPECT_EQ(o.hex, c.hex) << what;
        EXPECT_EQ(o.logts, c.logts) << what;
        EXPECT_EQ(o.hexgap, c.gap) << what;
        EXPECT_EQ(o.dev ? std::string(o.dev) : "", c.dev ? c.dev : "") << what;
    }
}

}  // namespace
