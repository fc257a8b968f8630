// The line editor: append, Backspace, Enter, Esc, a full field.
#include <gtest/gtest.h>

#include <vector>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

struct linecase {
    const char* name;
    int col;            // where the field starts, on row 7
    // len is the most characters the field takes, without the terminator; upper turns letters into
    // capitals as they are typed.
    int len, upper;
    std::vector<int> keys;
    // The length of the line, or -1 after Esc. Esc also empties the buffer, while the typed text
    // stays on the screen.
    int result;
    const char* buf;
    // A blank at the end shows that the place behind the text is empty, after a Backspace for
    // instance.
    const char* shown;  // the characters of the field afterwards
    int bells;
    int curx;           // where the cursor is left
};

// Keys beyond a full field ring the bell and are dropped. From column 78 only two characters fit
// on the row, yet the others are stored and the cursor counts on: 78 + 4 = 82. The '{' follows 'z'
// in ASCII and so tests the end of the letter range.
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
        fieldattr(c.col, 7, 80, 0x70);
        for (int k : c.keys) dbl_key(k);
        cursor(c.col, 7);
        char buf[80];
        // With no zero byte left in the buffer, the comparison below holds only if getline ends
        // the string itself, also for an empty line and after Esc.
        std::fill(buf, buf + 80, 'x');
        EXPECT_EQ(getline(buf, c.len, c.upper), c.result) << c.name;
        EXPECT_STREQ(buf, c.buf) << c.name;
        std::string want(c.shown);
        // Compares as many characters as the case lists, so an empty text checks nothing here.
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
    // The line is ended by the Enter at tick 300, not by the pause after the first key.
    EXPECT_EQ(dbl_now(), 300u);
}

}  // namespace
