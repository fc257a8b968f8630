// The line editors: append, Backspace, Enter, Esc, a full field; the one
// of Unicode characters by character, wide ones in two cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

// Types prepared keys into the two line editors and compares what is left behind: the result, the
// buffer, the echo on the screen, the cursor, the bells and unread keys. The cases stand in
// tables, and a loop sets up a fresh screen for each, queues its keys, places the cursor and calls
// the editor. A case's keys must end with Enter or Esc, since only these make the editor return.
// Enter gives the number of characters, Esc gives -1 and an empty buffer.
struct linecase {
    const char* name;
    int col;            // where the field starts, on row 7
    int len, upper;
    std::vector<int> keys;
    int result;
    const char* buf;
    const char* shown;  // the characters of the field afterwards
    int bells;
    int curx;           // where the cursor is left
};

// A trailing blank in the shown text proves that a deleted character was wiped. The row ends at
// column 79, so a field from 78 shows only "ab" of "abcd", while the cursor still counts on to 78
// + 4 = 82. In the full field the b rings the bell, and after Backspace the c fits.
const linecase cases[] = {
    {"upper", 10, 60, 1, {'a', 'b', 'c', 13}, 3, "ABC", "ABC ", 0, 13},
    {"case kept", 10, 60, 0, {'L', 'o', 'g', '.', 't', 'X', 't', 13}, 7, "Log.tXt", "Log.tXt", 0, 17},
    {"only letters change", 10, 60, 1, {'a', '1', '\\', 'z', '{', 13}, 5, "A1\\Z{", "A1\\Z{", 0, 15},
    {"empty", 10, 60, 1, {13}, 0, "", "", 0, 10},
    {"esc", 10, 60, 1, {'a', 'b', 27}, -1, "", "AB", 0, 12},
    {"backspace", 10, 60, 0, {'a', 'b', 8, 'c', 13}, 2, "ac", "ac ", 0, 12},
    {"backspace first", 10, 60, 0, {8, 8, 'a', 13}, 1, "a", "a ", 0, 11},
    {"full field", 10, 1, 0, {'a', 'b', 8, 'c', 13}, 1, "c", "c ", 1, 11},
    {"full then more", 10, 3, 0, {'a', 'b', 'c', 'd', 'e', 13}, 3, "abc", "abc ", 2, 13},
    {"right edge", 78, 5, 0, {'a', 'b', 'c', 'd', 13}, 4, "abcd", "ab", 0, 82},
    {"backspace at the edge", 78, 5, 0, {'a', 'b', 'c', 8, 8, 13}, 1, "a", "a ", 0, 79},
};

TEST(Editor, Keys) {
    for (const linecase& c : cases) {
        dbl_reset();
        cls(0x07);
        // Unlike the 0x07 of the cleared screen, so that an echo written with the wrong attribute
        // is noticed.
        fieldattr(c.col, 7, 80, 0x70);
        for (int k : c.keys) dbl_key(k);
        cursor(c.col, 7);
        char buf[80];
        // No zeros beforehand, so the end of the string must come from the editor, also after Esc.
        std::fill(buf, buf + 80, 'x');
        EXPECT_EQ(getline(buf, c.len, c.upper), c.result) << c.name;
        EXPECT_STREQ(buf, c.buf) << c.name;
        std::string want(c.shown);
        EXPECT_EQ(dbl_row(7).substr(c.col, want.size()), want) << c.name;
        EXPECT_EQ(dbl_attr(c.col, 7), 0x70) << c.name << ": the echo keeps the attribute";
        EXPECT_EQ(dbl_bells(), c.bells) << c.name;
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, c.curx) << c.name;
        EXPECT_EQ(cy, 7) << c.name;
        EXPECT_EQ(dbl_keysleft(), 0) << c.name;
    }
}

TEST(Editor, WaitsForEachKey) {
    dbl_reset();
    dbl_keyat(100, 'a');
    dbl_keyat(300, 13);
    cursor(0, 3);
    char buf[8];
    EXPECT_EQ(getline(buf, 7, 0), 1);
    // The editor has to wait through both gaps: it returns at the tick of the Enter, not at that
    // of the first key.
    EXPECT_EQ(dbl_now(), 300u);
}

// Added to a code point it makes the key for that character. Codes without it are plain keys, of
// which those from 0x80 up are CP437, such as 0x82 for é.
const int uni = K_UNI;
// The field has two limits, len in characters and cols in screen cells, and whichever is reached
// first refuses the key with a bell. They differ because a wide character counts once but fills
// two cells.
struct unicase {
    const char* name;
    int len, cols, upper;
    std::vector<int> keys;
    int result;
    std::u32string buf;
    const char* shown;      // the row afterwards, from the field's start
    int bells;
    int curx;               // the cursor's column (the field starts at 10)
};

// In "full by cells" a and b leave one of three cells: the wide character rings, but the c after
// it still fits. A combining accent and a Tab are dropped without a bell. With upper set only
// ASCII letters change, so é and ő stay small.
const unicase unicases[] = {
    {"ASCII", 60, 60, 0, {'a', 'b', 13}, 2, U"ab", "ab", 0, 12},
    {"a CP437 key", 60, 60, 0, {0x82, 0x9A, 13}, 2, U"éÜ", "éÜ", 0, 12},
    {"what CP437 lacks", 60, 60, 0, {uni + 0x151, uni + 0x20AC, 13}, 2, U"ő€", "ő€", 0, 12},
    {"a wide character", 60, 60, 0, {uni + 0x65E5, 'x', 13}, 2, U"日x", "日x", 0, 13},
    {"Backspace takes a character", 60, 60, 0, {'a', uni + 0x20AC, 8, 13}, 1, U"a", "a", 0, 11},
    {"Backspace takes a wide one whole", 60, 60, 0, {uni + 0x65E5, uni + 0x672C, 8, 13}, 1, U"日", "日", 0, 12},
    {"Left and insert", 60, 60, 0, {'a', 'c', K_LEFT, 'b', 13}, 3, U"abc", "abc", 0, 12},
    {"Left over a wide one", 60, 60, 0, {uni + 0x65E5, K_LEFT, 'a', 13}, 2, U"a日", "a日", 0, 11},
    {"Home and End", 60, 60, 0, {'b', K_HOME, 'a', K_END, 'c', 13}, 3, U"abc", "abc", 0, 13},
    {"Right at the end, Left at the start", 60, 60, 0, {K_LEFT, 'a', K_RIGHT, K_RIGHT, 'b', 13}, 2, U"ab", "ab", 0, 12},
    {"Del under the cursor", 60, 60, 0, {'a', uni + 0x65E5, 'b', K_HOME, K_RIGHT, K_DEL, 13}, 2, U"ab", "ab", 0, 11},
    {"Del at the end", 60, 60, 0, {'a', K_DEL, 13}, 1, U"a", "a", 0, 11},
    {"Backspace in the middle", 60, 60, 0, {'a', uni + 0x20AC, 'b', K_LEFT, 8, 13}, 2, U"ab", "ab", 0, 11},
    {"full by characters", 3, 60, 0, {'a', 'b', 'c', 'd', 13}, 3, U"abc", "abc", 1, 13},
    {"full by cells", 60, 3, 0, {'a', 'b', uni + 0x65E5, 'c', 13}, 3, U"abc", "abc", 1, 13},
    {"a wide one fills the field", 60, 4, 0, {uni + 0x65E5, uni + 0x672C, uni + 0x8A9E, 13}, 2, U"日本", "日本", 1, 14},
    {"no glyph of its own", 60, 60, 0, {'e', uni + 0x301, 9, 'x', 13}, 2, U"ex", "ex", 0, 12},
    {"upper", 60, 60, 1, {'a', 0x82, uni + 0x151, 'Z', 13}, 4, U"AéőZ", "AéőZ", 0, 14},
    {"Esc", 60, 60, 0, {'a', uni + 0x20AC, 27}, -1, U"", "a€", 0, 12},
};

TEST(Editor, UnicodeKeys) {
    for (const unicase& c : unicases) {
        dbl_reset();
        cls(0x07);
        fieldattr(10, 7, 70, 0x70);
        for (int k : c.keys) dbl_key(k);
        cursor(10, 7);
        uint32_t buf[80];
        std::fill(buf, buf + 80, 'x');
        EXPECT_EQ(getuline(buf, c.len, c.cols, c.upper), c.result) << c.name;
        // The length is found by the terminating 0, so a missing one would bring in the x's of the
        // filling. The cast only serves to use the char32_t functions on the uint32_t buffer.
        EXPECT_EQ(std::u32string(buf, buf + std::char_traits<char32_t>::length((const char32_t*)buf)), c.buf)
            << c.name;
        // Compares the whole row from column 0, so half of a wide character left behind by
        // Backspace or Del would be seen.
        EXPECT_EQ(dbl_winrow(7), std::string(10, ' ') + c.shown) << c.name;
        EXPECT_EQ(dbl_attr(10, 7), 0x70) << c.name << ": the echo keeps the attribute";
        EXPECT_EQ(dbl_bells(), c.bells) << c.name;
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, c.curx) << c.name;
        EXPECT_EQ(dbl_keysleft(), 0) << c.name;
    }
}

}  // namespace
