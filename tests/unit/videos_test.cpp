// Screen primitives: fields and strings cut at column 79 and row 25, the
// screen and status-row save areas.
#include <gtest/gtest.h>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

// Checks the screen primitives straight on the video memory of the doubles. A test resets the
// doubles, clears the screen with a known attribute, often fills a row with dots, and then looks
// at which cells changed in character, attribute or both. Tables of cases cover fields and numbers
// at the right edge; the other tests cover clearing, scrolling and the two save areas.
struct field {
    int x, len;
    const char* s;
    const char* shown;   // the characters of columns x .. x+strlen(shown)-1
    int written;         // cells written
};

// At column 75 only five cells are left, so a field of ten is cut to "ABCDE". A string shorter
// than its field is padded with blanks, which count as written, and length 0 writes nothing.
const field fields[] = {
    {75, 10, "ABCDEFGH", "ABCDE", 5},
    {0, 10, "AB", "AB        ", 10},
    {0, 2, "ABC", "AB", 2},
    {10, 0, "ABC", "", 0},
};

TEST(Videos, FieldsAreCutAtTheEdge) {
    for (const field& f : fields) {
        dbl_reset();
        cls(0x07);
        for (int i = 0; i < 80; i++) scrca(i, 3, 0x07, '.');
        fieldstra(f.x, 3, f.len, 0x30, f.s);
        std::string row = dbl_row(3);
        std::string want(f.shown);
        EXPECT_EQ(row.substr(f.x, want.size()), want) << f.s;
        int changed = 0;
        // No other cell of the row has attribute 0x30, so counting it gives the cells the field
        // touched, blanks included.
        for (int i = 0; i < 80; i++) changed += dbl_attr(i, 3) == 0x30;
        EXPECT_EQ(changed, f.written) << f.s;
    }
}

TEST(Videos, NothingBelowRow24OrRightOfColumn79) {
    dbl_reset();
    cls(0x07);
    // 80 * 25 cells. Row 25 and column 80 are the first ones outside, where a write would land
    // past the buffer or on the next row.
    uint16_t before[2000];
    std::copy(pc_vram, pc_vram + 2000, before);
    fieldstra(0, 25, 10, 0x30, "ABC");
    fieldattr(0, 25, 10, 0x30);
    scrstra(0, 25, 0x30, "ABC");
    scrstr(0, 25, "ABC");
    scrchar(80, 3, 'A');
    scrca(80, 3, 0x30, 'A');
    scrchar(0, 25, 'A');
    EXPECT_TRUE(std::equal(before, before + 2000, pc_vram));
    scrstr(78, 2, "ABCD");
    EXPECT_EQ(dbl_row(2).substr(78), "AB");
    EXPECT_EQ(dbl_row(3)[0], ' ') << "strings never wrap";
}

TEST(Videos, CharactersOnlyKeepAttributes) {
    dbl_reset();
    cls(0x1E);
    scrstr(5, 5, "hi");
    scrchar(7, 5, '!');
    EXPECT_EQ(dbl_row(5).substr(5, 3), "hi!");
    EXPECT_EQ(dbl_attr(5, 5), 0x1E);
    EXPECT_EQ(dbl_attr(7, 5), 0x1E);
    fieldattr(78, 5, 5, 0x70);
    EXPECT_EQ(dbl_attr(79, 5), 0x70);
    EXPECT_EQ(dbl_row(5)[79], ' ');
}

// A number as the transfer windows write it, against the formats it stands
// for ("%-3d", "%d"), on a row of dots.
struct number {
    int x;
    long v;
    int width;
    const char* shown;   // columns x .. x+strlen(shown)-1
    int next;            // the column returned
};

// The width is a minimum: 7 is padded to three cells, 1234 takes four and moves the returned
// column to 14. 2147483648L * 4 is 2 to the 33rd, so the value must not pass through 32 bits. At
// column 77 only "123" fits, and the column returned stops at 80.
const number numbers[] = {
    {10, 0, 3, "0  .", 13},
    {10, 7, 3, "7  .", 13},
    {10, 1234, 3, "1234.", 14},
    {10, 384, 0, "384.", 13},
    {10, -12, 0, "-12.", 13},
    {10, 2147483648L * 4, 0, "8589934592.", 20},
    {77, 12345, 0, "123", 80},
    {78, 5, 3, "5 ", 80},
};

TEST(Videos, NumbersLikeTheirFormats) {
    for (const number& n : numbers) {
        dbl_reset();
        cls(0x07);
        for (int i = 0; i < 80; i++) scrca(i, 4, 0x1E, '.');
        EXPECT_EQ(scrnum(n.x, 4, n.v, n.width), n.next) << n.v;
        std::string want(n.shown);
        EXPECT_EQ(dbl_row(4).substr(n.x, want.size()), want) << n.v;
        EXPECT_EQ(dbl_attr(n.x, 4), 0x1E) << "characters only";
    }
    uint16_t before[2000];
    std::copy(pc_vram, pc_vram + 2000, before);
    scrnum(0, 25, 42, 3);
    EXPECT_TRUE(std::equal(before, before + 2000, pc_vram));
}

TEST(Videos, ClsFillsAndHomes) {
    dbl_reset();
    cursor(10, 10);
    cls(0x4E);
    int x, y;
    wherexy(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Attribute 0x4E in the high byte, a blank (0x20) in the low one.
    for (int i = 0; i < 2000; i++) ASSERT_EQ(pc_vram[i], 0x4E20);
}

TEST(Videos, ScrollupMovesTheRectangle) {
    dbl_reset();
    cls(0x07);
    // Each row gets its own letter, 'a' in row 0 to 'y' in row 24, so the letter tells where a row
    // came from.
    for (int r = 0; r < 25; r++) scrca(0, r, 0x07, 'a' + r);
    scrollup(0, 0, 79, 23, 0x1F);
    EXPECT_EQ(dbl_row(0)[0], 'b');
    EXPECT_EQ(dbl_row(22)[0], 'x');
    EXPECT_EQ(dbl_row(23)[0], ' ');
    EXPECT_EQ(dbl_attr(0, 23), 0x1F);
    EXPECT_EQ(dbl_row(24)[0], 'y') << "the status row stays";
}

TEST(Videos, MovscrSavesAndRestores) {
    dbl_reset();
    cls(0x07);
    scrstr(0, 0, "screen");
    movscr(1);
    cls(0x70);
    movscr(0);
    EXPECT_EQ(dbl_row(0).substr(0, 6), "screen");
    EXPECT_EQ(dbl_attr(0, 0), 0x07);
    // Mode 2 must leave the restored screen as it is.
    movscr(2);
    EXPECT_EQ(dbl_row(0).substr(0, 6), "screen");
}

TEST(Videos, MovstatIsAStackOfThree) {
    dbl_reset();
    cls(0x07);
    // Pushes '1' to '4'. Three fit and the fourth is refused, so the pops below give 3, 2, 1.
    for (char c : std::string("1234")) {
        scrchar(0, 24, c);
        movstat(1);
    }
    scrchar(0, 24, 'x');
    movstat(0);
    EXPECT_EQ(dbl_row(24)[0], '3') << "the fourth push saved nothing";
    movstat(0);
    EXPECT_EQ(dbl_row(24)[0], '2');
    movstat(0);
    EXPECT_EQ(dbl_row(24)[0], '1');
    scrchar(0, 24, 'y');
    movstat(0);
    EXPECT_EQ(dbl_row(24)[0], 'y') << "an empty stack restores nothing";
}

}  // namespace
