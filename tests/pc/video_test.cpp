// The renderer's pure parts: the cells it redraws and the look of each PC
// attribute on the host terminal.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "video.h"

using namespace rq5;

// beside vrun, where the comparisons of gtest look for them
namespace rq5 {
bool operator==(const vrun& a, const vrun& b) { return a.row == b.row && a.col == b.col && a.len == b.len; }
std::ostream& operator<<(std::ostream& o, const vrun& r) {
    return o << "{" << r.row << "," << r.col << "," << r.len << "}";
}
}  // namespace rq5

namespace {

struct screen {
    uint16_t c[vrows * vcols];
    screen() { std::fill(c, c + vrows * vcols, 0x0720); }
    uint16_t& at(int col, int row) { return c[row * vcols + col]; }
};

std::vector<vrun> diff(const uint16_t* a, const uint16_t* b) {
    static vrun runs[vmaxruns];
    int n = vdiff(a, b, runs);
    return std::vector<vrun>(runs, runs + n);
}

TEST(Vdiff, StretchesOfChangedCells) {
    struct {
        const char* what;
        std::vector<std::pair<int, int>> cells;   // col, row changed
        std::vector<vrun> runs;
    } cases[] = {
        {"nothing", {}, {}},
        {"one cell", {{5, 3}}, {{3, 5, 1}}},
        {"first and last cell", {{0, 0}, {79, 24}}, {{0, 0, 1}, {24, 79, 1}}},
        {"a gap of three is drawn over", {{10, 2}, {14, 2}}, {{2, 10, 5}}},
        {"a gap of four is skipped", {{10, 2}, {15, 2}}, {{2, 10, 1}, {2, 15, 1}}},
        {"a stretch ends at the row's end", {{78, 1}, {79, 1}, {0, 2}}, {{1, 78, 2}, {2, 0, 1}}},
        {"status row", {{0, 24}, {1, 24}, {2, 24}}, {{24, 0, 3}}},
    };
    for (auto& c : cases) {
        screen a, b;
        for (auto [col, row] : c.cells) b.at(col, row) = 0x0741;
        EXPECT_EQ(diff(a.c, b.c), c.runs) << c.what;
    }
}

TEST(Vdiff, UnknownScreenIsDrawnWhole) {
    screen b;
    std::vector<vrun> runs = diff(nullptr, b.c);
    ASSERT_EQ(runs.size(), (size_t)vrows);
    for (int r = 0; r < vrows; r++) EXPECT_EQ(runs[r], (vrun{r, 0, vcols}));
}

// Whatever changed, drawing the stretches over the old screen gives the new
// one, and no stretch leaves the screen or overlaps another.
TEST(Vdiff, StretchesTurnOldIntoNew) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        screen a, b;
        int changes = rng() % 200;
        for (int i = 0; i < changes; i++) b.c[rng() % (vrows * vcols)] = (uint16_t)rng();
        if (round % 10 == 0) b.c[rng() % (vrows * vcols)] = a.c[0] ^ 0x8000;   // the attribute alone
        std::vector<vrun> runs = diff(a.c, b.c);
        screen d = a;
        int lastend = -1;
        for (const vrun& r : runs) {
            ASSERT_TRUE(r.row >= 0 && r.row < vrows && r.col >= 0 && r.len > 0 && r.col + r.len <= vcols) << r;
            int start = r.row * vcols + r.col;
            ASSERT_GT(start, lastend);
            lastend = start + r.len - 1;
            std::memcpy(d.c + start, b.c + start, r.len * sizeof(uint16_t));
        }
        ASSERT_EQ(std::memcmp(d.c, b.c, sizeof d.c), 0) << "round " << round;
    }
}

TEST(Vattr, PcAttributesAsTheHostShowsThem) {
    struct {
        int attr;
        vpalette pal;
        int fg, bg;        // -1: no colour pair
        unsigned attrs;
        bool blank;
    } cases[] = {
        {0x07, vcolour8, 7, 0, 0, false},                 // grey on black
        {0x0F, vcolour8, 7, 0, A_BOLD, false},            // bright white: bold
        {0x0F, vcolour16, 15, 0, 0, false},               // bright white: colour 15
        {0x30, vcolour8, 0, 3, 0, false},                 // black on cyan
        {0x3F, vcolour8, 7, 3, A_BOLD, false},
        {0x4E, vcolour8, 6, 4, A_BOLD, false},            // yellow on red
        {0x4E, vcolour16, 14, 4, 0, false},
        {0x18, vcolour8, 0, 1, A_BOLD, false},            // dark grey on blue
        {0x08, vcolour8, 7, 0, A_DIM, false},             // dark grey on black: no pair of its own
        {0x08, vcolour16, 8, 0, 0, false},
        {0x00, vcolour8, 7, 0, 0, true},                  // black on black shows nothing
        {0x00, vcolour16, 7, 0, 0, true},
        {0x87, vcolour8, 7, 0, A_BLINK, false},
        {0xCF, vcolour16, 15, 4, A_BLINK, false},
        {0x07, vmono, -1, 0, 0, false},
        {0x0F, vmono, -1, 0, A_BOLD, false},
        {0x70, vmono, -1, 0, A_REVERSE, false},
        {0x01, vmono, -1, 0, A_UNDERLINE, false},
        {0x00, vmono, -1, 0, 0, true},
        {0x08, vmono, -1, 0, 0, true},
        {0x87, vmono, -1, 0, A_BLINK, false},
    };
    for (auto& c : cases) {
        vlook l = vattr(c.attr, c.pal);
        int pair = c.fg < 0 ? 0 : vpair(c.fg, c.bg, c.pal);
        EXPECT_EQ(l.pair, pair) << std::hex << c.attr << " palette " << c.pal;
        EXPECT_EQ(l.attrs, c.attrs) << std::hex << c.attr << " palette " << c.pal;
        EXPECT_EQ(l.blank, c.blank) << std::hex << c.attr << " palette " << c.pal;
    }
}

// Each colour combination has a pair of its own within what the palette
// has (64 or 128 pairs, pair 0 being the terminal's default); only black on
// black, which shows nothing, goes without.
TEST(Vattr, PairsFitThePalette) {
    for (auto [pal, nfg, npairs] : {std::tuple{vcolour8, 8, 64}, std::tuple{vcolour16, 16, 128}}) {
        std::set<int> seen;
        for (int bg = 0; bg < 8; bg++)
            for (int fg = 0; fg < nfg; fg++) {
                int p = vpair(fg, bg, pal);
                if (fg == 0 && bg == 0) {
                    EXPECT_EQ(p, 0);
                    continue;
                }
                EXPECT_TRUE(p > 0 && p < npairs) << fg << " on " << bg;
                EXPECT_TRUE(seen.insert(p).second) << fg << " on " << bg;
            }
        for (int a = 0; a < 256; a++) {
            vlook l = vattr(a, pal);
            EXPECT_TRUE(seen.count(l.pair)) << std::hex << a;
        }
    }
    const int want[16] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN, COLOR_RED, COLOR_MAGENTA,
                          COLOR_YELLOW, COLOR_WHITE};
    for (int c = 0; c < 16; c++) EXPECT_EQ(vcurses(c), want[c & 7] + (c & 8)) << c;
}

}  // namespace
