// Windows: the saved background comes back cell for cell, titles are cut
// and centred, the frame sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

// Every cell different in character and attribute.
void pattern() {
    // The attribute repeats after 251 cells and the character after 256. The two periods share no
    // factor, so a pair first repeats after 64256 cells, far past the 2000 here. Cell 40 gets 280
    // % 251 = 1Dh and 520 % 256 = 08h, so 1D08h. A background put back one cell off therefore
    // shows.
    for (int i = 0; i < 2000; i++) pc_vram[i] = (uint16_t)((i * 7 % 251) << 8 | (i * 13 % 256));
}

// Returns a copy, so a test can hold the screen from before a call and compare it with the live
// cells afterwards.
std::vector<uint16_t> screen() { return std::vector<uint16_t>(pc_vram, pc_vram + 2000); }

// A top or bottom row written with '[' ']' '{' '}' for the corners, '=' for
// the line, '|' for the side; everything else as it is.
std::string row(int x, int y, int width) {
    std::string s;
    for (int i = 0; i < width; i++) {
        // Cells lie row by row, 80 to a row, with the character in the low byte. The mask drops
        // the attribute, so colours need a check of their own.
        int c = pc_vram[y * 80 + x + i] & 0xFF;
        switch (c) {
        case 0xC9: s += '['; break;
        case 0xBB: s += ']'; break;
        case 0xC8: s += '{'; break;
        case 0xBC: s += '}'; break;
        case 0xCD: s += '='; break;
        case 0xBA: s += '|'; break;
        default: s += (char)c;
        }
    }
    return s;
}

// `width` counts both corners, so a title has width - 2 cells at most. `top` is the expected first
// row in the notation of row().
struct titlecase {
    int width;
    const char* title;
    const char* top;
};

// The free cells are halved and an odd one goes to the right: width 9 leaves 7 inside, "AB" takes
// 2, and the other 5 split into 2 and 3. A title longer than the inside loses its end, and at
// width 2 nothing of it is left.
const titlecase titles[] = {
    {38, "0123456789", "[=============0123456789=============]"},
    {10, "ABCDEFGHIJKL", "[ABCDEFGH]"},
    {10, "ABCDEFGH", "[ABCDEFGH]"},
    {9, "AB", "[==AB===]"},
    {12, " ERROR ", "[= ERROR ==]"},
    {8, "", "[======]"},
    {8, nullptr, "[======]"},
    {2, "X", "[]"},
};

TEST(Windows, TitlesAreCentredAndCut) {
    for (const titlecase& t : titles) {
        dbl_reset();
        pattern();
        window w{};
        makewnd(&w, 3, 4, 5, t.width, t.title, 0x3F, 0x30);
        EXPECT_EQ(row(3, 4, t.width), t.top) << t.width << " " << (t.title ? t.title : "null");
        // The title takes the frame's attribute, not the inside's 30h.
        for (int i = 0; i < t.width; i++) EXPECT_EQ(dbl_attr(3 + i, 4), 0x3F);
        // The window starts at row 4 and is 5 high, so its bottom row is 4 + 5 - 1 = 8.
        EXPECT_EQ(row(3, 8, t.width), "{" + std::string(t.width - 2, '=') + "}");
    }
}

struct geometry {
    int ulc, ulr, height, width;
};

// These all fit on the 80 by 25 screen, so nothing is cut: the whole screen, windows that end
// exactly in the last column or row, and heights of 2, where every window cell belongs to the
// frame.
const geometry geometries[] = {
    {0, 0, 25, 80}, {5, 5, 7, 70}, {4, 2, 19, 68}, {78, 23, 2, 2}, {10, 3, 2, 30}, {0, 20, 5, 3},
};

TEST(Windows, BackgroundComesBackCellForCell) {
    for (const geometry& g : geometries) {
        dbl_reset();
        pattern();
        std::vector<uint16_t> before = screen();
        window w{};
        makewnd(&w, g.ulc, g.ulr, g.height, g.width, " T ", 0x4F, 0x4E);
        ASSERT_EQ(w.visible, 1);
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                // The upper bounds are exclusive: a window at column 78 of width 2 owns columns 78
                // and 79.
                bool inside = c >= g.ulc && c < g.ulc + g.width && r >= g.ulr && r < g.ulr + g.height;
                bool frame = inside && (c == g.ulc || c == g.ulc + g.width - 1 || r == g.ulr ||
                                        r == g.ulr + g.height - 1);
                uint16_t v = pc_vram[r * 80 + c];
                // Three expectations: outside nothing changed, the frame is checked by attribute
                // alone because its characters depend on place and title, and the inside is a
                // blank (20h) in the inside attribute 4Eh.
                if (!inside)
                    ASSERT_EQ(v, before[r * 80 + c]) << c << "," << r << " outside";
                else if (frame)
                    ASSERT_EQ(v >> 8, 0x4F) << c << "," << r;
                else
                    ASSERT_EQ(v, 0x4E20) << c << "," << r;
            }
        delwnd(&w);
        EXPECT_EQ(w.visible, 0);
        EXPECT_EQ(screen(), before) << g.ulc << "," << g.ulr << " " << g.width << "x" << g.height;
        // A second removal leaves alone what came since.
        pc_vram[g.ulr * 80 + g.ulc] = 0x1234;
        delwnd(&w);
        EXPECT_EQ(pc_vram[g.ulr * 80 + g.ulc], 0x1234);
    }
}

TEST(Windows, TwoRowsHaveNoSides) {
    dbl_reset();
    window w{};
    makewnd(&w, 10, 3, 2, 6, nullptr, 0x70, 0x07);
    EXPECT_EQ(row(10, 3, 6), "[====]");
    EXPECT_EQ(row(10, 4, 6), "{====}");
    // No pattern is laid in this test, so the cell still holds the 0 that dbl_reset() left there.
    EXPECT_EQ(pc_vram[5 * 80 + 10], 0) << "nothing below the bottom row";
}

TEST(Windows, ClearingKeepsFrameAndTitle) {
    dbl_reset();
    window w{};
    makewnd(&w, 2, 2, 6, 20, "Title", 0x3F, 0x30);
    std::string top = row(2, 2, 20);
    // The text goes in with attribute 07h, so the clearing has to bring back both the blanks and
    // the inside's 30h.
    scrstra(4, 4, 0x07, "some text");
    clrwnd(&w);
    EXPECT_EQ(row(2, 2, 20), top);
    EXPECT_EQ(row(2, 4, 20), "|" + std::string(18, ' ') + "|");
    EXPECT_EQ(dbl_attr(4, 4), 0x30);
    EXPECT_EQ(dbl_attr(2, 4), 0x3F);
}

// Drawn with the single set: the same walk as row() with these pieces.
const unsigned char single[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
// Both sets keep one order, which the indexes below rely on: top left, top right, bottom left,
// bottom right, horizontal, vertical.
const unsigned char dbl[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

TEST(Windows, FrameSetsLeaveTheInside) {
    for (int d = 0; d < 2; d++) {
        dbl_reset();
        pattern();
        std::vector<uint16_t> before = screen();
        // Height 4 and width 6 from (20, 5) cover columns 20 to 25 and rows 5 to 8. The last
        // argument picks the set: 0 single, 1 double.
        frame(20, 5, 4, 6, 0x1E, d);
        const unsigned char* s = d ? dbl : single;
        auto at = [](int c, int r) { return pc_vram[r * 80 + c]; };
        EXPECT_EQ(at(20, 5), 0x1E00 | s[0]);
        EXPECT_EQ(at(25, 5), 0x1E00 | s[1]);
        EXPECT_EQ(at(20, 8), 0x1E00 | s[2]);
        EXPECT_EQ(at(25, 8), 0x1E00 | s[3]);
        for (int c = 21; c < 25; c++) {
            EXPECT_EQ(at(c, 5), 0x1E00 | s[4]);
            EXPECT_EQ(at(c, 8), 0x1E00 | s[4]);
        }
        for (int r = 6; r < 8; r++) {
            EXPECT_EQ(at(20, r), 0x1E00 | s[5]);
            EXPECT_EQ(at(25, r), 0x1E00 | s[5]);
            for (int c = 21; c < 25; c++) EXPECT_EQ(at(c, r), before[r * 80 + c]) << "inside";
        }
        EXPECT_EQ(at(19, 5), before[5 * 80 + 19]);
        EXPECT_EQ(at(26, 8), before[8 * 80 + 26]);
    }
}

// Over the edge: cut to the screen, or not opened at all.
TEST(Windows, OverTheEdge) {
    dbl_reset();
    pattern();
    std::vector<uint16_t> before = screen();
    window w{};
    // From column 70 only 10 of the 20 columns are left, and from row 20 only 5 of the 10 rows.
    // The frame closes at the cut size, and delwnd() has to work with that size too.
    makewnd(&w, 70, 20, 10, 20, nullptr, 0x70, 0x07);
    ASSERT_EQ(w.visible, 1);
    EXPECT_EQ(w.width, 10);
    EXPECT_EQ(w.height, 5);
    EXPECT_EQ(row(70, 20, 10), "[========]");
    EXPECT_EQ(row(70, 24, 10), "{========}");
    delwnd(&w);
    EXPECT_EQ(screen(), before);

    window off{};
    // Column 79 leaves one column, too few for two sides, and row 30 below lies under the screen.
    // Both calls must leave `visible` at 0.
    makewnd(&off, 79, 10, 5, 5, nullptr, 0x70, 0x07);
    EXPECT_EQ(off.visible, 0);
    makewnd(&off, 10, 30, 5, 5, nullptr, 0x70, 0x07);
    EXPECT_EQ(off.visible, 0);
    // Unlike makewnd(), frame() does not shrink to fit: two columns are left for a width of 5, and
    // nothing is drawn.
    frame(78, 0, 3, 5, 0x70, 1);
    EXPECT_EQ(screen(), before);
}

}  // namespace

// A character laid beside a cell comes back with the window's background,
// and a write over its cell drops it.
TEST(Windows, LaidCharactersComeBack) {
    dbl_reset();
    cls(0x07);
    // The result is the number of cells taken: two for the wide character, one for the other.
    EXPECT_EQ(scruni(10, 5, 0x65E5, 0), 2);   // 日
    EXPECT_EQ(scruni(12, 5, 0x20AC, 0), 1);   // €
    const std::string laid = std::string(10, ' ') + "\xe6\x97\xa5\xe2\x82\xac";
    EXPECT_EQ(dbl_winrow(5), laid);
    window outer{}, inner{};
    makewnd(&outer, 5, 3, 6, 30, "", 0x1F, 0x1E);
    scruni(11, 5, 0x8A9E, 0);                 // 語
    // The inner window covers columns 8 to 17, so also the character just laid at 11. Windows go
    // in the reverse order of their opening, since each one saved what lay under it.
    makewnd(&inner, 8, 4, 4, 10, "", 0x4F, 0x4E);
    delwnd(&inner);
    EXPECT_EQ(dbl_winrow(5).substr(0, 8), "     \xe2\x95\x91");
    EXPECT_NE(dbl_winrow(5).find("\xe8\xaa\x9e"), std::string::npos) << "the inner window gives it back";
    delwnd(&outer);
    EXPECT_EQ(dbl_winrow(5), laid);
    scrchar(12, 5, 'x');
    scrca(10, 5, 0x07, 'y');   // over the left half: the right one is a blank
    EXPECT_EQ(dbl_winrow(5), std::string(10, ' ') + "y x");
    pc_vram[5 * 80 + 20] = 0x0741;             // a cell written without the writers
    // The entry names 0720h as its cell while the screen holds 0741h, so it no longer applies and
    // the plain 'A' shows.
    pc_vramuni[5 * 80 + 20] = {0x20AC, 0x0720, 0};
    EXPECT_EQ(dbl_winrow(5), std::string(10, ' ') + "y x       A") << "a laid character counts only on its cell";
}
