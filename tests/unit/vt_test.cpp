// The VT terminal on the doubles: sequences against the screen and cursor
// they leave, answers on the line, UTF-8, the keys in both modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"
#include "../app/vt.h"

// Tests the VT terminal on two levels. The Vt fixture feeds byte streams straight into the
// emulator and compares screen, cursor, cell attributes and the answers on the line. The key and
// mode tests call the program's entry, declared here, with strokes and received bytes set for
// given clock ticks, and end it with Alt-X. Most checks are tables of cases, with a reset before
// each, since modes, margins and the pen would otherwise carry over.
int rq5main(int argc, char** argv);

namespace {

// Switches the terminal on without the main loop. finish() stands in TearDown, which runs even
// after a fatal assertion, so a failed test does not leave the terminal set up for the next.
class Vt : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        vt_switch(1);
        // Reading takes the bytes out of the record, so what the set-up may have sent is not
        // counted among a test's answers.
        dbl_tx(0);
    }
    void TearDown() override { finish(); }
    void feed(const std::string& s) { vt_feed((const unsigned char*)s.data(), (int)s.size()); }
    // Takes column, then row, while the screen itself is indexed by row first.
    const pc_cell& cell(int col, int row) { return pc_vtline[row][col]; }
};

// A screen after a stream: the rows named (as UTF-8, trailing blanks
// dropped) and the cursor.
struct screencase {
    const char* what;
    std::string in;
    std::vector<std::pair<int, std::string>> rows;
    int x, y;
};

// Erasing the display leaves the cursor where it is, so the stream homes it as well.
const std::string clr = "\x1b[H\x1b[2J";
const std::string a80(80, 'a');

const screencase screencases[] = {
    {"text and CR LF", "ab\r\ncd", {{0, "ab"}, {1, "cd"}}, 2, 1},
    {"the last column waits to wrap", a80, {{0, a80}, {1, ""}}, 79, 0},
    {"the wrap comes with the next character", a80 + "b", {{1, "b"}}, 1, 1},
    {"CR at the pending wrap stays on the row", a80 + "\rb", {{0, "b" + a80.substr(1)}}, 1, 0},
    {"no autowrap: the last column is written over", "\x1b[?7l" + a80 + "bc",
     {{0, a80.substr(0, 79) + "c"}, {1, ""}}, 79, 0},
    {"CUP, then CUU CUD CUF CUB", "\x1b[10;20H\x1b[2A\x1b[3B\x1b[4C\x1b[5D", {}, 18, 10},
    {"CUP is clamped; a huge parameter too", "\x1b[999;99999999999999H", {}, 79, 23},
    {"CHA HPA VPA CNL CPL", "\x1b[5G\x1b[7d\x1b[2E\x1b[`\x1b[10`\x1b[F", {}, 0, 7},
    {"ED 0 from the cursor", "xxx\r\nyyy\x1b[1;2H\x1b[J", {{0, "x"}, {1, ""}}, 1, 0},
    {"ED 1 up to the cursor", "xxx\r\nyyy\x1b[2;2H\x1b[1J", {{0, ""}, {1, "  y"}}, 1, 1},
    {"EL 0 1 2", "abcdef\x1b[3G\x1b[K\r\nabcdef\x1b[3G\x1b[1K\r\nabc\x1b[2K",
     {{0, "ab"}, {1, "   def"}, {2, ""}}, 3, 2},
    {"ICH DCH ECH", "abcdef\x1b[2G\x1b[2@\r\nabcdef\x1b[2G\x1b[2P\r\nabcdef\x1b[2G\x1b[2X",
     {{0, "a  bcdef"}, {1, "adef"}, {2, "a  def"}}, 1, 2},
    {"REP repeats the last character", "x\x1b[4b", {{0, "xxxxx"}}, 5, 0},
    {"REP after a control or a sequence does nothing", "x\x1b[C\x1b[4b\r\ny\r\x1b[4b", {{0, "x"}, {1, "y"}}, 0, 1},
    {"insert mode shifts the row", "abc\r\x1b[4hXY\x1b[4lZ", {{0, "XYZbc"}}, 3, 0},
    {"tabs every eight, HTS, TBC, CHT, CBT",
     "\ta\x1b[3g\x1b[1;5H\x1bH\r\tb\x1b[1;20H\x1b[Zc\r\n\x1b[3g\tz",
     {{0, "    c   a"}, {1, std::string(79, ' ') + "z"}}, 79, 1},
    {"scroll region: LF at its bottom scrolls it alone",
     "top\x1b[2;4r\x1b[2;1H1\r\n2\r\n3\r\n4\x1b[r\x1b[6;1Hout",
     {{0, "top"}, {1, "2"}, {2, "3"}, {3, "4"}, {5, "out"}}, 3, 5},
    {"RI at the region's top scrolls down", "\x1b[2;3r\x1b[2;1Ha\r\nb\x1b[2;1H\x1bMc",
     {{1, "c"}, {2, "a"}, {3, ""}}, 1, 1},
    {"IL and DL within the region only", "1\r\n2\r\n3\x1b[1;2r\x1b[1;1H\x1b[L\x1b[3;1H\x1b[M",
     {{0, ""}, {1, "1"}, {2, "3"}}, 0, 2},
    {"IL and DL leave the column", "abc\x1b[L\r\nabc\x1b[M", {{0, ""}, {1, ""}}, 3, 1},
    {"SU and SD", "1\r\n2\r\n3\x1b[S\x1b[2T", {{0, ""}, {1, ""}, {2, "2"}, {3, "3"}}, 1, 2},
    {"origin mode: CUP from the region's top, confined to it",
     "\x1b[5;10r\x1b[?6h\x1b[2;3Hx\x1b[20;1Hy\x1b[?6l", {{5, "  x"}, {9, "y"}}, 0, 0},
    {"DECSC and DECRC with the pen and the charset",
     "\x1b[3;4H\x1b[31m\x1b(0\x1b" "7\x1b[m\x1b(B\x1b[10;10H\x1b" "8q", {{2, "   ─"}}, 4, 2},
    {"SCP and RCP", "\x1b[5;6H\x1b[s\x1b[H\x1b[u", {}, 5, 4},
    {"DEC line drawing through G1, SO and SI", "\x1b)0\x0elqk\x0fq", {{0, "┌─┐q"}}, 4, 0},
    {"C0 inside a sequence acts at once", "ab\x1b[\r2Cx\x1b[1\n;1Hy", {{0, "ybx"}, {1, ""}}, 1, 0},
    {"CAN ends a sequence", "\x1b[31\x18x", {{0, "x"}}, 1, 0},
    {"OSC, DCS, APC, PM are dropped to their end",
     "a\x1b]0;title\x07" "b\x1b]52;c;Y2xpcA==\x1b\\c\x1bPq#0;1\x1b\\d\x1b_apc\x1b\\e\x1b^pm\x1b\\f",
     {{0, "abcdef"}}, 6, 0},
    {"an ESC that breaks a string off starts a sequence", "\x1b]0;t\x1b[2Cx", {{0, "  x"}}, 3, 0},
    {"private modes that are taken silently", "\x1b[?2004h\x1b[?1000h\x1b[?12;2004lok",
     {{0, "ok"}}, 2, 0},
    {"alternate screen: 1049 gives back screen and cursor",
     "main\x1b[2;3H\x1b[?1049h\x1b[Halt\x1b[?1049l", {{0, "main"}, {1, ""}}, 2, 1},
    {"alternate screen 47 is cleared on the way in", "main\x1b[?47hx\x1b[?47l\x1b[?47h",
     {{0, ""}}, 5, 0},
    {"RIS", "abc\x1b[5;6r\x1b" "c", {{0, ""}}, 0, 0},
    {"DECALN", "\x1b#8", {{0, std::string(80, 'E')}, {23, std::string(80, 'E')}}, 0, 0},
    {"BS and BS at the pending wrap", "abc\b\bX" + std::string(78, 'b') + "\bZ",
     {{0, "aX" + std::string(76, 'b') + "Zb"}}, 79, 0},
    // At the pending wrap, as xterm has it: HT waits on; what erases or
    // shifts does so at the last column and ends the wait.
    {"HT at the pending wrap", "\x1b[1;75H123456\tX", {{0, std::string(74, ' ') + "123456"}, {1, "X"}}, 1, 1},
    {"EL at the pending wrap", "\x1b[1;75H123456\x1b[KX", {{0, std::string(74, ' ') + "12345X"}, {1, ""}}, 79, 0},
    {"ECH at the pending wrap", "\x1b[1;75H123456\x1b[2XX", {{0, std::string(74, ' ') + "12345X"}}, 79, 0},
    {"DCH at the pending wrap", "\x1b[1;75H123456\x1b[PX", {{0, std::string(74, ' ') + "12345X"}}, 79, 0},
    {"ICH at the pending wrap", "\x1b[1;75H123456\x1b[@X", {{0, std::string(74, ' ') + "12345X"}}, 79, 0},
    {"EL 1 at the pending wrap", "\x1b[1;75H123456\x1b[1KX", {{0, std::string(79, ' ') + "X"}}, 79, 0},
    {"REP twice repeats once", "x\x1b[2b\x1b[2b", {{0, "xxx"}}, 3, 0},
    {"REP after a combining mark repeats the character", "e\xcc\x81\x1b[2b", {{0, "e\xcc\x81" "ee"}}, 3, 0},
    {"DECSTBM: a bottom past the screen is the last row",
     "top\x1b[20;99r\x1b[24;1Hbottom\n\n", {{0, "top"}, {21, "bottom"}, {23, ""}}, 6, 23},
    {"UK set: # is the pound", "\x1b(A#\x1b(B#", {{0, "\xc2\xa3#"}}, 2, 0},
    {"Latin-1 in G1 through SO", "\x1b-A\x0e\x41\x69\x0fi", {{0, "\xc3\x81\xc3\xa9i"}}, 3, 0},
    {"G2 and G3 through SS2, SS3, LS2 and LS3",
     "\x1b*0\x1b+A\x1bNqq\x1bO#\x1bnqq\x1boq#\x0fq",
     {{0, "\xe2\x94\x80q\xc2\xa3\xe2\x94\x80\xe2\x94\x80q\xc2\xa3q"}}, 8, 0},
};

TEST_F(Vt, Screens) {
    for (const screencase& c : screencases) {
        vt_reset();
        feed(clr + c.in);
        for (auto& [row, text] : c.rows) EXPECT_EQ(dbl_vtrow(row), text) << c.what << ", row " << row;
        dbl_vtcur cur = dbl_vtcursor();
        EXPECT_EQ(cur.x, c.x) << c.what;
        EXPECT_EQ(cur.y, c.y) << c.what;
    }
}

// Received data can be cut anywhere, so the parser has to keep its state between calls, even
// inside a sequence, a parameter or a string. The stream is fed whole first and that screen is the
// reference, so a wrong entry in the table does not matter here.
TEST_F(Vt, SequencesSplitAtEveryByteGiveTheSameScreen) {
    for (const screencase& c : screencases) {
        vt_reset();
        feed(clr + c.in);
        std::vector<std::string> whole;
        for (int r = 0; r < 24; r++) whole.push_back(dbl_vtrow(r));
        vt_reset();
        std::string s = clr + c.in;
        for (char b : s) feed(std::string(1, b));
        for (int r = 0; r < 24; r++) EXPECT_EQ(dbl_vtrow(r), whole[r]) << c.what << ", row " << r;
    }
}

TEST_F(Vt, AnswersGoToTheLine) {
    // In the origin mode case 3;4 lies on screen row 7, as the region starts at row 5, but the
    // report counts from the region and gives back 3;4. A position of 999;999 is clamped first and
    // reported as 24;80.
    struct {
        std::string in, out;
    } cases[] = {
        {"\x1b[c", "\x1b[?62;22c"},
        {"\x1b[0c", "\x1b[?62;22c"},
        {"\x1b[>c", "\x1b[>1;10;0c"},
        {"\x1bZ", "\x1b[?62;22c"},
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[12;34H\x1b[6n", "\x1b[12;34R"},
        {"\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[6n", "\x1b[3;4R"},   // origin mode: from the region
        {"\x1b[999;999H\x1b[?6n", "\x1b[?24;80R"},
        {"\x1b[?1;2c\x1b[>0;95;0c", ""},   // another terminal's answers are no questions
    };
    for (auto& c : cases) {
        vt_reset();
        feed(c.in);
        // Answers are only queued while the stream is parsed; they reach the line's record here.
        dbl_deliver();
        // The message drops the leading ESC, which would act on the terminal that shows the test
        // output.
        EXPECT_EQ(dbl_tx(0), c.out) << c.in.substr(1);
    }
}

TEST_F(Vt, Colours) {
    struct {
        std::string sgr;
        int fg, bg, attr;
    } cases[] = {
        {"31;42", 1, 2, 0},
        {"1;2;4;5;7;8", pc_vtdef, pc_vtdef,
         pc_vtbold | pc_vtdim | pc_vtuline | pc_vtblink | pc_vtrev | pc_vthide},
        {"1;2;4;5;7;8;22;24;25;27;28", pc_vtdef, pc_vtdef, 0},
        {"91;105", 9, 13, 0},
        {"31;39;41;49", pc_vtdef, pc_vtdef, 0},
        {"38;5;196;48;5;21", 196, 21, 0},   // 256 colours and 24-bit as they are
        {"38;5;3;48;5;15", 3, 15, 0},
        {"38;2;250;250;250;48;2;0;0;139", pc_vtrgb | 0xFAFAFA, pc_vtrgb | 0x8B, 0},
        {"38;5", pc_vtdef, pc_vtdef, 0},    // cut short: nothing
        {"4;0", pc_vtdef, pc_vtdef, 0},
        // sub-parameters after colons
        {"38:2::255:0:0", pc_vtrgb | 0xFF0000, pc_vtdef, 0},
        {"38:2:255:128:0", pc_vtrgb | 0xFF8000, pc_vtdef, 0},
        {"48:5:17", pc_vtdef, 17, 0},
        {"31;4:0", 1, pc_vtdef, 0},          // underline off, the colour stays
        {"31;4:3", 1, pc_vtdef, pc_vtuline},
        {"48:2::0:0:1", pc_vtdef, pc_vtrgb | 1, 0},   // nothing left over as bold
        {"58:2::1:2:3;1", pc_vtdef, pc_vtdef, pc_vtbold},   // an underline colour: skipped
        {"38:5:196;48;5;21", 196, 21, 0},
    };
    for (auto& c : cases) {
        vt_reset();
        feed("\x1b[" + c.sgr + "mx");
        const pc_cell& x = cell(0, 0);
        EXPECT_EQ(x.fg, (uint32_t)c.fg) << c.sgr;
        EXPECT_EQ(x.bg, (uint32_t)c.bg) << c.sgr;
        EXPECT_EQ(x.attr, c.attr) << c.sgr;
    }
    vt_reset();
    feed("\x1b[44m\x1b[2J");   // erasing takes the background colour
    EXPECT_EQ(cell(40, 12).bg, 4u);
}

// The echo of typed keys and the received bytes each have their own
// sequence and UTF-8 state: neither breaks into the other's.
TEST_F(Vt, EchoAndReceivedBytesKeepTheirOwnSequences) {
    auto local = [](const std::string& s) { vt_local((const unsigned char*)s.data(), (int)s.size()); };
    local("\x1b");   // a typed Esc, echoed
    feed("HELLO");
    EXPECT_EQ(dbl_vtrow(0).substr(0, 5), "HELLO");
    local("[m");   // the typed sequence ends among the typed keys
    EXPECT_EQ(dbl_vtrow(0), "HELLO");
    feed("\x1b[31");   // a received sequence half come, and a UTF-8 character
    local("a");
    feed("m\xc3");
    local("b");
    feed("\xa9");
    EXPECT_EQ(dbl_vtrow(0).substr(0, 9), "HELLOab\xc3\xa9");
    EXPECT_EQ(cell(5, 0).fg, pc_vtdef);
    EXPECT_EQ(cell(7, 0).fg, 1) << "the received sequence ended with its own bytes";
    EXPECT_EQ(cell(7, 0).ch, 0xE9u);
}

TEST_F(Vt, Utf8) {
    struct {
        const char* what;
        std::string in;
        std::string row;
        int x;
    } cases[] = {
        {"two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "café € 😀", 9},
        {"wide characters take two cells", "\xe6\x97\xa5\xe6\x9c\xac.", "日本.", 5},
        {"a stray continuation byte", "a\x80z", "a\xef\xbf\xbdz", 3},
        {"a lead byte broken off", "a\xc3z", "a\xef\xbf\xbdz", 3},
        {"a lead byte broken off by ESC", "a\xe2\x82\x1b[Cz", "a\xef\xbf\xbd z", 4},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 4},
        {"a surrogate and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
         "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"bytes that never begin UTF-8", "\xfe\xff", "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"a lead byte broken off by another", "\xc3\xc3\xa9", "\xef\xbf\xbd\xc3\xa9", 2},
        {"a lead byte broken off by one that begins nothing", "\xe2\x82\xff", "\xef\xbf\xbd\xef\xbf\xbd", 2},
        {"bytes that begin nothing over half a wide character", "\xe6\x97\xa5\xe6\x9c\xac\x1b[2G\xff",
         " \xef\xbf\xbd\xe6\x9c\xac", 2},
        {"bytes that begin nothing at the last column wait to wrap", std::string(78, '-') + "\xff\xfe",
         std::string(78, '-') + "\xef\xbf\xbd\xef\xbf\xbd", 79},
        {"a string's body, high bytes and all, is dropped", "a\x1b]0;\xff\xc3t\x1b\\b\x1bP\xe9\x9c\x07" "c",
         "abc", 3},
        {"a combining mark goes with the character before it", "e\xcc\x81x", "e\xcc\x81x", 2},
        {"NFD French", "e\xcc\x81te\xcc\x81 a\xcc\x80 l'e\xcc\x82tre", "e\xcc\x81te\xcc\x81 a\xcc\x80 l'e\xcc\x82tre", 12},
        {"Vietnamese: two marks on one letter", "Vie\xcc\xa3\xcc\x82t", "Vie\xcc\xa3\xcc\x82t", 4},
        {"Devanagari: spacing vowel signs and a nasal mark", "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80",
         "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80", 4},
        {"Devanagari: a virama joins", "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", 2},
        {"a keycap: VS16 and U+20E3", "1\xef\xb8\x8f\xe2\x83\xa3!", "1\xef\xb8\x8f\xe2\x83\xa3!", 2},
        {"a mark on a wide character", "\xe6\x97\xa5\xe3\x82\x99x", "\xe6\x97\xa5\xe3\x82\x99x", 3},
        {"a mark at the pending wrap goes with the last column", std::string(79, '-') + "e\xcc\x81",
         std::string(79, '-') + "e\xcc\x81", 79},
        {"a mark with nothing before it is dropped", "\xcc\x81x", "x", 1},
        {"more marks than a cell holds: the first ones",
         "a\xcc\x80\xcc\x81\xcc\x82\xcc\x83\xcc\x84", "a\xcc\x80\xcc\x81\xcc\x82\xcc\x83", 1},
        {"C1 as a code point is no character", "a\xc2\x9b" "1mb", "a1mb", 4},
        {"a wide character at the last column wraps", std::string(79, '-') + "\xe6\x97\xa5",
         std::string(79, '-'), 2},
        {"writing over half a wide character blanks the other half",
         "\xe6\x97\xa5\xe6\x9c\xac\x1b[2Gx\x1b[4Gy", " x y", 4},
        {"insert mode moves wide characters whole", "\xe6\x97\xa5\xe6\x9c\xac\r\x1b[4hx", "x日本", 1},
        {"inserting inside a wide character cuts it",
         "\xe6\x97\xa5\xe6\x9c\xac\x1b[2G\x1b[@", "   本", 1},
        {"deleting half a wide character blanks the other", "\xe6\x97\xa5\xe6\x9c\xac\x1b[4G\x1b[P",
         "日", 3},
    };
    for (auto& c : cases) {
        vt_reset();
        feed(c.in);
        EXPECT_EQ(dbl_vtrow(0), c.row) << c.what;
        EXPECT_EQ(dbl_vtcursor().x, c.x) << c.what;
    }
    vt_reset();
    feed(std::string(79, '-') + "\xe6\x97\xa5");
    EXPECT_EQ(dbl_vtrow(1), "日");
    EXPECT_TRUE(cell(0, 1).attr & pc_vtwide);
    EXPECT_EQ(cell(1, 1).ch, 0u);
}

// Through the main loop: what a key sends in either mode.
void run(std::vector<const char*> args, std::vector<unsigned> strokes) {
    uint64_t at = 200;
    for (unsigned k : strokes) dbl_at(at++, [k] { dbl_stroke(k); });
    dbl_keyat(at + 5, K_ALTX);
    std::vector<char*> argv{(char*)"rq5term"};
    for (const char* a : args) argv.push_back((char*)a);
    argv.push_back(nullptr);
    ASSERT_EQ(rq5main((int)argv.size() - 1, argv.data()), 0);
}

// Turns a key code above 255 back into a BIOS stroke, with the scan code in the high byte and 0 in
// the low one. F1 has scan code 0x3B, so its key code is 0x3B + 255 = 0x13A and the stroke 0x3B00;
// the low byte of that key code, 0x3A, is the ":" that ANSI mode sends.
unsigned ext(int code) { return (unsigned)(code - 255) << 8; }

TEST(VtKeys, EachKeyInBothModes) {
    struct {
        const char* what;
        unsigned stroke;
        std::string vt, ansi;
    } cases[] = {
        {"letter", 'a', "a", "a"},
        {"Enter", 13, "\r", "\r"},
        {"Ctrl-C", 3, "\x03", "\x03"},
        {"Esc", 27, "\x1b", "\x1b"},
        {"Backspace", 0x0E08, "\x7f", "\x08"},
        {"Ctrl-H", 0x2308, "\x08", "\x08"},
        {"Tab", 9, "\t", "\t"},
        {"Up", ext(K_UP), "\x1b[A", "\x1b[A"},
        {"Down", ext(K_DOWN), "\x1b[B", "\x1b[B"},
        {"Right", ext(K_RIGHT), "\x1b[C", "\x1b[C"},
        {"Left", ext(K_LEFT), "\x1b[D", "\x1b[D"},
        {"Home", ext(K_HOME), "\x1b[H", "\x1b[H"},
        {"End", ext(K_END), "\x1b[F", "\x1b[K"},
        // ANSI mode: the low byte of the key code, as every other key goes
        {"Insert", ext(K_INS), "\x1b[2~", "Q"},
        {"Delete", ext(K_DEL), "\x1b[3~", "R"},
        {"F1", ext(K_F1), "\x1bOP", ":"},
        {"F4", ext(K_F1 + 3), "\x1bOS", "="},
        {"F5", ext(K_F1 + 4), "\x1b[15~", ">"},
        {"F10", ext(K_F1 + 9), "\x1b[21~", "C"},
        {"F11", ext(K_F11), "\x1b[23~", "\x84"},
        {"F12", ext(K_F12), "\x1b[24~", "\x85"},
        {"Shift-Tab", ext(K_BACKTAB), "\x1b[Z", "\x0e"},
        {"a CP437 letter", 0x82, "\xc3\xa9", "\x82"},
        {"a character CP437 lacks", pc_keyuni + 0x20AC, "\xe2\x82\xac", ""},
        {"Ctrl-@ and Ctrl-Space", 0x0300, std::string(1, '\0'), std::string(1, '\0')},
        // ANSI mode drops the modifiers
        {"Ctrl-Up", ext(K_UP) | pc_keyctrl, "\x1b[1;5A", "\x1b[A"},
        {"Shift-F5", ext(K_F1 + 4) | pc_keyshift, "\x1b[15;2~", ">"},
    };
    for (auto& c : cases) {
        for (int vt = 0; vt < 2; vt++) {
            dbl_reset();
            run({vt ? "--emulation=vt" : "/x"}, {c.stroke});
            std::string sent = dbl_tx(0);
            std::string want = vt ? c.vt : c.ansi;
            EXPECT_EQ(sent, want) << c.what << (vt ? " (VT)" : " (ANSI)");
        }
    }
}

// What xterm sends for TERM=xterm-256color with its default settings
// (modifyCursorKeys 2, the PC function keys).
TEST(VtKeys, XtermEncoding) {
    const int S = K_SHIFT, A = K_ALT, C = K_CTRL;
    struct {
        int code, mods, app;
        const char* seq;
    } cases[] = {
        {K_UP, 0, 0, "\x1b[A"},          {K_UP, 0, 1, "\x1bOA"},
        {K_DOWN, S, 0, "\x1b[1;2B"},     {K_DOWN, S, 1, "\x1b[1;2B"},   // modified: CSI in either mode
        {K_RIGHT, A, 0, "\x1b[1;3C"},    {K_LEFT, C, 0, "\x1b[1;5D"},
        {K_LEFT, S | C, 0, "\x1b[1;6D"}, {K_UP, A | C, 0, "\x1b[1;7A"},
        {K_UP, S | A | C, 0, "\x1b[1;8A"}, {K_UP, K_CMD, 0, "\x1b[A"},   // the prefix's mark is no modifier
        {K_HOME, 0, 0, "\x1b[H"},        {K_HOME, 0, 1, "\x1bOH"},      {K_HOME, C, 0, "\x1b[1;5H"},
        {K_END, 0, 0, "\x1b[F"},         {K_END, 0, 1, "\x1bOF"},       {K_END, S, 1, "\x1b[1;2F"},
        {K_INS, 0, 0, "\x1b[2~"},        {K_INS, S, 0, "\x1b[2;2~"},    {K_DEL, 0, 1, "\x1b[3~"},
        {K_DEL, C, 0, "\x1b[3;5~"},      {K_PGUP, 0, 0, "\x1b[5~"},     {K_PGUP, C, 0, "\x1b[5;5~"},
        {K_PGDN, 0, 1, "\x1b[6~"},       {K_PGDN, A, 0, "\x1b[6;3~"},
        {K_F1, 0, 0, "\x1bOP"},          {K_F1, 0, 1, "\x1bOP"},        {K_F1, S, 0, "\x1b[1;2P"},
        {K_F1 + 1, C, 0, "\x1b[1;5Q"},   {K_F1 + 2, 0, 0, "\x1bOR"},    {K_F1 + 3, A, 0, "\x1b[1;3S"},
        {K_F1 + 4, 0, 0, "\x1b[15~"},    {K_F1 + 4, S, 0, "\x1b[15;2~"}, {K_F1 + 5, 0, 0, "\x1b[17~"},
        {K_F1 + 6, C, 0, "\x1b[18;5~"},  {K_F1 + 7, 0, 0, "\x1b[19~"},  {K_F1 + 8, 0, 0, "\x1b[20~"},
        {K_F1 + 9, S | C, 0, "\x1b[21;6~"}, {K_F11, 0, 0, "\x1b[23~"},  {K_F12, S, 0, "\x1b[24;2~"},
        {K_BACKTAB, 0, 0, "\x1b[Z"},     {K_ALTX, 0, 0, ""},             {K_SPGUP, 0, 0, ""},
    };
    for (auto& c : cases) {
        unsigned char s[16];
        int n = vt_keyseq(c.code, c.mods, c.app, s);
        EXPECT_EQ(std::string((char*)s, n), c.seq) << c.code << " mods " << c.mods << " app " << c.app;
    }
}

TEST(VtKeys, MouseReportForms) {
    struct {
        int b, col, row, up, form;
        const char* seq;
    } cases[] = {
        {0, 10, 5, 0, 1006, "\x1b[<0;10;5M"},  {0, 10, 5, 1, 1006, "\x1b[<0;10;5m"},
        {2, 300, 100, 0, 1006, "\x1b[<2;300;100M"}, {64, 1, 1, 0, 1006, "\x1b[<64;1;1M"},
        {0, 10, 5, 0, 0, "\x1b[M *%"},      {1, 10, 5, 1, 0, "\x1b[M#*%"},   // release: button 3
        {16, 1, 1, 0, 0, "\x1b[M0!!"},      {0, 224, 1, 0, 0, ""},           // beyond the old form's reach
        {0, 223, 223, 0, 0, "\x1b[M \xff\xff"},
        // UTF-8: one byte up to 95, two beyond, to 2015
        {0, 10, 5, 0, 1005, "\x1b[M *%"},   {1, 10, 5, 1, 1005, "\x1b[M#*%"},
        {0, 96, 300, 0, 1005, "\x1b[M \xc2\x80\xc5\x8c"}, {0, 2015, 1, 0, 1005, "\x1b[M \xdf\xbf!"},
        {0, 2016, 1, 0, 1005, ""},          {64, 1, 1, 0, 1005, "\x1b[M`!!"},
        // urxvt: the button as the old form has it, in decimal
        {0, 10, 5, 0, 1015, "\x1b[32;10;5M"}, {0, 10, 5, 1, 1015, "\x1b[35;10;5M"},
        {2, 300, 100, 0, 1015, "\x1b[34;300;100M"}, {64, 1, 1, 0, 1015, "\x1b[96;1;1M"},
    };
    for (auto& c : cases) {
        unsigned char s[16];
        int n = vt_mouseseq(c.b, c.col, c.row, c.up, c.form, s);
        EXPECT_EQ(std::string((char*)s, n), c.seq) << c.b << " " << c.col << " " << c.row << " form " << c.form;
    }
}

// The far end chooses the form; a reset ends only the form it names.
TEST(VtKeys, MouseFormAsTheFarEndAsks) {
    unsigned click = pc_keymouse | 10u << 9 | 5u;
    const struct {
        const char* modes;
        const char* report;
    } cases[] = {
        {"", "\x1b[M *%"},
        {"\x1b[?1006h", "\x1b[<0;10;5M"},
        {"\x1b[?1005h", "\x1b[M *%"},
        {"\x1b[?1015h", "\x1b[32;10;5M"},
        {"\x1b[?1006h\x1b[?1015h", "\x1b[32;10;5M"},
        {"\x1b[?1015h\x1b[?1006l", "\x1b[32;10;5M"},
        {"\x1b[?1015h\x1b[?1015l", "\x1b[M *%"},
        {"\x1b[?1006h\x1b" "c\x1b[?1000h", "\x1b[M *%"},   // RIS: the old form
    };
    for (auto& c : cases) {
        dbl_reset();
        dbl_rxat(0, 150, std::string("\x1b[?1000h") + c.modes);
        run({"--emulation", "vt"}, {click});
        EXPECT_EQ(dbl_tx(0), c.report) << c.modes;
    }
}

TEST(VtKeys, PgUpAndPgDnAreTheFarEnds) {
    dbl_reset();
    run({"--emulation", "vt"}, {ext(K_PGUP), ext(K_PGDN), ext(K_PGUP) | pc_keyctrl, ext(K_PGDN) | pc_keyshift | pc_keyalt});
    EXPECT_EQ(dbl_tx(0), "\x1b[5~\x1b[6~\x1b[5;5~\x1b[6;4~");
}

TEST(VtKeys, AltKeysWithAPrefix) {
    dbl_reset();
    // The host's Alt goes to the far end, a capital with Shift; the prefix's
    // Alt-E switches echo on, and its Alt-X ends the program.
    std::string titled;
    dbl_at(50, [&] { titled = dbl_row(17); });
    run({"--emulation", "vt", "--prefix", "^A"},
        {ext(K_ALTB), ext(K_ALTF) | pc_keyshift, ext(K_ALTH), 0x1B, 'j', ext(K_ALTE) | pc_keycmd, 'k',
         ext(K_ALTX) | pc_keycmd});
    EXPECT_EQ(dbl_tx(0), "\x1b" "b\x1b" "F\x1bh\x1bjk");
    EXPECT_NE(titled.find("^A and a letter"), std::string::npos) << "the title names the prefix: " << titled;
    EXPECT_EQ(dbl_vtrow(0).substr(0, 1), "k") << "echo on";
    dbl_reset();
    dbl_at(50, [&] { titled = dbl_row(17); });
    run({"--emulation", "vt"}, {ext(K_ALTE), 'k', ext(255 + 122)});   // Alt-3: no command
    EXPECT_EQ(dbl_tx(0), "k\x1b" "3") << "without a prefix the Alt-letters stay commands";
    EXPECT_NE(titled.find("--prefix KEY"), std::string::npos) << "the title tells how to set one: " << titled;
    dbl_reset();
    dbl_at(50, [&] { titled = dbl_row(17); });
    run({}, {});
    EXPECT_EQ(titled.find("VT mode"), std::string::npos) << "ANSI mode: no such line";
}

TEST(VtKeys, PasteAndMouseWhenTheFarEndAsks) {
    dbl_reset();
    unsigned click = pc_keymouse | 10u << 9 | 5u, release = click | 1u << 27;
    unsigned status = pc_keymouse | 10u << 9 | 25u;   // on the status row: not the far end's
    int paste = -1, mouse = -1, paste2 = -1, mouse2 = -1, paste3 = -1, mouse3 = -1;
    dbl_rxat(0, 150, "\x1b[?1002h\x1b[?1006h\x1b[?2004h");
    dbl_at(203, [&] { dbl_hostinput(&paste, &mouse); });
    dbl_rxat(0, 206, "\x1b[?1006l");
    dbl_at(209, [&] { dbl_hostinput(&paste2, &mouse2); });
    dbl_rxat(0, 211, "\x1b[?1002l\x1b[?2004l");
    dbl_at(213, [&] { dbl_hostinput(&paste3, &mouse3); });
    // The clicks on the status row keep time and send nothing.
    run({"--emulation", "vt"}, {pc_keypaste, 'a', '\r', pc_keypasted, click, release, status, click,
                               ext(K_ALTW), status, ext(K_ALTW), status, status, pc_keypaste, 'b', pc_keypasted});
    EXPECT_EQ(dbl_tx(0), "\x1b[200~a\r\x1b[201~\x1b[<0;10;5M\x1b[<0;10;5m\x1b[M *%b");
    EXPECT_EQ(paste, 1);
    EXPECT_EQ(mouse, 1002);
    EXPECT_EQ(paste2 + mouse2, 0) << "off in ANSI mode";
    EXPECT_EQ(paste3 + mouse3, 0) << "off when the far end turns them off";
    int p, m;
    dbl_hostinput(&p, &m);
    EXPECT_EQ(p + m, 0) << "off at the end";
}

// The far end's keypad mode: the keypad keys as xterm sends them in it,
// and the host terminal's keypad in the same mode while VT mode shows.
TEST(VtKeys, KeypadInApplicationMode) {
    const struct {
        const char* what;
        unsigned stroke;
        const char* app;   // what goes in application mode; in normal mode the character
    } cases[] = {
        {"keypad 0", 0x5230, "\x1bOp"}, {"keypad 5", 0x4C35, "\x1bOu"}, {"keypad 9", 0x4939, "\x1bOy"},
        {"keypad .", 0x532E, "\x1bOn"}, {"keypad *", 0x372A, "\x1bOj"}, {"keypad -", 0x4A2D, "\x1bOm"},
        {"keypad +", 0x4E2B, "\x1bOk"}, {"keypad Enter", 0xE00D, "\x1bOM"}, {"keypad /", 0xE02F, "\x1bOo"},
        {"keypad =", 0xE03D, "\x1bOX"}, {"the digit 5", '5', "5"}, {"Enter", 0x1C0D, "\r"},
    };
    for (auto& c : cases) {
        for (const char* mode : {"\x1b=", "\x1b>", "\x1b=\x1b[!p"}) {   // DECKPAM, DECKPNM, DECSTR after it
            bool app = std::strlen(mode) == 2 && mode[1] == '=';
            dbl_reset();
            dbl_rxat(0, 150, mode);
            int host = -1;
            dbl_at(202, [&] { host = dbl_hostkeypad(); });
            run({"--emulation", "vt"}, {c.stroke});
            std::string want = app ? c.app : std::string(1, (char)(c.stroke & 0xFF));
            EXPECT_EQ(dbl_tx(0), want) << c.what << (app ? " (application mode)" : " (normal mode)");
            EXPECT_EQ(host, app ? 1 : 0) << "the host terminal's keypad";
        }
    }
    dbl_reset();
    int vt = -1, ansi = -1, back = -1;
    dbl_rxat(0, 150, "\x1b=");
    dbl_at(199, [&] { vt = dbl_hostkeypad(); });
    dbl_at(202, [&] { ansi = dbl_hostkeypad(); });
    dbl_at(204, [&] { back = dbl_hostkeypad(); });
    run({"--emulation", "vt"}, {0x4F31, ext(K_ALTW), 0x4F31, ext(K_ALTW), 0x4F31});
    EXPECT_EQ(dbl_tx(0), "\x1bOq1\x1bOq") << "ANSI mode sends the character";
    EXPECT_EQ(vt, 1);
    EXPECT_EQ(ansi, 0) << "the host's keypad normal in ANSI mode";
    EXPECT_EQ(back, 1) << "and in application mode again with VT mode";
    EXPECT_EQ(dbl_hostkeypad(), 0) << "normal at the end";
}

TEST(VtKeys, NoMouseUnderAView) {
    dbl_reset();
    unsigned click = pc_keymouse | 3u << 9 | 2u;
    dbl_rxat(0, 150, "\x1b[?1000h");
    run({"--emulation", "vt"}, {ext(K_ALT2), click, ext(K_ALT2), click});
    EXPECT_EQ(dbl_tx(0), "\x1b[M #\"") << "the click while the plot view shows is not the far end's";
    dbl_reset();
    dbl_rxat(0, 150, "\x1b[?1000h");
    run({"--emulation", "vt", "--timestamp"}, {click});
    EXPECT_EQ(dbl_tx(0), "\x1b[M #\"") << "time stamps leave the VT screen in view";
}

TEST(VtKeys, ApplicationCursorKeys) {
    dbl_reset();
    // Arrives at tick 150, before the first stroke at 200, so the mode is on when the keys are
    // typed. It changes the cursor keys from ESC [ to ESC O; F1 has that form anyway.
    dbl_rxat(0, 150, "\x1b[?1h");
    run({"--emulation", "vt"}, {ext(K_UP), ext(K_LEFT), ext(K_HOME), ext(K_END), ext(K_F1)});
    EXPECT_EQ(dbl_tx(0), "\x1bOA\x1bOD\x1bOH\x1bOF\x1bOP");
}

TEST(VtKeys, CommandKeysKeepTheirCommands) {
    dbl_reset();
    // Alt-E switches echo on: the typed text then shows on the VT screen.
    run({"--emulation", "vt"}, {ext(K_ALTE), 'h', 'i', 0x82});
    EXPECT_EQ(dbl_tx(0), "hi\xc3\xa9");
    // Four bytes, as the last letter takes two in UTF-8.
    EXPECT_EQ(dbl_vtrow(0).substr(0, 4), "hié");
}

TEST(VtMode, SettingSwitchAndStatusField) {
    dbl_reset();
    run({"--emulation", "vt"}, {});
    EXPECT_TRUE(dbl_vtcursor().shown == false);   // given back at the end
    struct {
        const char* env;
        std::vector<const char*> args;
        int vt;
    } cases[] = {
        {nullptr, {}, 0}, {"vt", {}, 1}, {"ansi", {}, 0},
        {"vt", {"--emulation", "ansi"}, 0}, {nullptr, {"--emulation=vt"}, 1},
    };
    for (auto& c : cases) {
        dbl_reset();
        if (c.env) setenv("RQ5TERM_EMULATION", c.env, 1);
        else unsetenv("RQ5TERM_EMULATION");
        std::string status;
        int seen = -1;
        dbl_at(202, [&] {
            status = dbl_row(24);
            seen = vtmode;
        });
        run(c.args, {});
        EXPECT_EQ(seen, c.vt) << (c.env ? c.env : "-");
        EXPECT_EQ(status.substr(33, 2), c.vt ? "VT" : "  ");
    }
    unsetenv("RQ5TERM_EMULATION");
}

TEST(VtMode, AltWSwitchesAndTheScreenStays) {
    dbl_reset();
    std::string vtrow, ansirow, status;
    dbl_rxat(0, 150, "caf\xc3\xa9");
    dbl_at(200, [&] {
        vtrow = dbl_vtrow(0);
        status = dbl_row(24);
    });
    dbl_at(203, [&] { ansirow = dbl_row(0); });
    dbl_keyat(201, K_ALTW);
    run({"--emulation", "vt"}, {});
    EXPECT_EQ(vtrow.substr(0, 5), "café");
    EXPECT_EQ(status.substr(33, 2), "VT");
    EXPECT_EQ(ansirow.substr(0, 4), "caf\x82");
    EXPECT_EQ(vtmode, 0);
}

TEST(VtMode, UnknownEmulationIsRefused) {
    dbl_reset();
    std::vector<char*> argv{(char*)"rq5term", (char*)"--emulation", (char*)"vt100", nullptr};
    // Called directly, as run() insists on exit code 0. No Alt-X is set, so the refusal has to
    // come before the main loop.
    EXPECT_EQ(rq5main(3, argv.data()), 2);
}

// Two terminals: each keeps its own screen, cursor, modes and the
// sequence it has half received, whichever the bytes went to last.
TEST_F(Vt, TwoEnginesKeepTheirOwnScreens) {
    static vt::engine other;
    vt::engine* first = vt::e;
    feed("one\x1b[?1h\x1b[3");
    vt::use(&other);
    EXPECT_EQ(dbl_vtrow(0), "") << "a new one starts blank";
    feed("two\x1b[5;5H1mY");
    vt::use(first);
    feed("1mX");
    EXPECT_EQ(dbl_vtrow(0), "oneX");
    EXPECT_EQ(cell(3, 0).fg, 1u) << "the sequence went on where it was cut";
    EXPECT_TRUE(vt::e->appcursor);
    EXPECT_EQ(vt::e->x, 4);
    vt::use(&other);
    EXPECT_EQ(dbl_vtrow(0), "two");
    EXPECT_EQ(dbl_vtrow(4), "    1mY");
    EXPECT_EQ(cell(6, 4).fg, pc_vtdef);
    EXPECT_FALSE(vt::e->appcursor);
    vt::use(first);
    EXPECT_EQ(dbl_vtrow(0), "oneX");
}

TEST_F(Vt, ClearKeepsTheModes) {
    feed("abc\x1b[?1h\x1b[3;5H");
    clrscr();
    EXPECT_EQ(dbl_vtrow(0), "");
    EXPECT_EQ(dbl_vtcursor().x, 0);
    unsigned char s[8];
    EXPECT_EQ(vt_bytes(K_UP, s), 3);
    // Both forms of the key are three bytes long, so the second byte decides: 'O' shows that
    // application cursor keys outlived the clearing, '[' would mean they were reset.
    EXPECT_EQ(s[1], 'O');
}

// Rows that leave the top of the main screen are kept; the view back shows
// them and the live VT screen in CP437.
TEST_F(Vt, Scrollback) {
    // The rows kept are not part of the screen, so they are emptied here to make the counts below
    // start from zero.
    sbclear();
    std::string s;
    for (int i = 0; i < 30; i++) s += "L" + std::to_string(100 + i) + (i == 3 ? " caf\xc3\xa9 \xe2\x82\xac" : "") + "\r\n";
    feed(s);
    EXPECT_EQ(sbrows(), 7);
    feed("\x1b[5;10r\x1b[10;1H\n\n\x1b[r");   // a region's rows are not kept
    feed("\x1b[?1049h\x1b[24;1H\n\n\n\x1b[?1049l");   // nor the alternate screen's
    EXPECT_EQ(sbrows(), 7);
    sbup();
    ASSERT_EQ(sbback, 1);
    EXPECT_EQ(dbl_vtrow(0), "L100");
    EXPECT_EQ(dbl_vtrow(3), "L103 caf\xc3\xa9 \xe2\x82\xac") << "the characters the screen held";
    EXPECT_EQ(dbl_vtrow(7), "L107") << "the live screen follows";
    sblive();
    feed("\x1b[3J");   // ED 3: the rows kept are gone, the screen stays
    EXPECT_EQ(sbrows(), 0);
    EXPECT_EQ(dbl_vtrow(0), "L107");
}

TEST_F(Vt, ALargerScreen) {
    dbl_vtsize(132, 40);
    feed("\x1b[999;999H\x1b[6n");
    dbl_deliver();
    EXPECT_EQ(dbl_tx(0), "\x1b[40;132R");
    // The "x" fills the last column, with the wrap still pending. CR cancels it, so the line feed
    // scrolls just once and the text moves from row 39 to row 38.
    feed("x\r\n");   // the last row scrolls the whole screen
    EXPECT_EQ(dbl_vtrow(38), std::string(131, ' ') + "x");
    // The cursor stands on row 40, column 1, which the smaller screen lacks; it has to end on the
    // last row, 24, and not outside.
    dbl_vtsize(80, 24);   // smaller again: the cursor's row stays in view
    feed("\x1b[6n");
    dbl_deliver();
    EXPECT_EQ(dbl_tx(0), "\x1b[24;1R");
}

}  // namespace
