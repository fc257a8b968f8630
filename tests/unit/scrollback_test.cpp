// The scrollback: rows that leave the top are kept, the view pages through
// them, holds still while the line goes on, and keeps within its bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

class Scrollback : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        sblimit = 10000;
        sbclear();
        init(0);
        v24setintr(port);
    }
    void TearDown() override {
        sblive();
        sbclear();
        sblimit = 10000;
        finish();
    }
    // Lines "L000" ... as the line would bring them, each ended by CR LF.
    void lines(int from, int to) {
        for (int i = from; i < to; i++) {
            char s[16];
            std::snprintf(s, sizeof s, "L%03d\r\n", i);
            for (const char* p = s; *p; p++) {
                int c = (unsigned char)*p;
                writec(&c, crecv);
            }
        }
    }
    // The view shows lines first, first+1, ... from its top row.
    void shows(int first, int rowsof = 24) {
        for (int r = 0; r < rowsof; r++) {
            char s[8];
            std::snprintf(s, sizeof s, "L%03d", first + r);
            EXPECT_EQ(dbl_row(r).substr(0, 4), s) << "row " << r;
        }
    }
    static std::string status() { return dbl_row(24).substr(0, 11); }
};

// 100 lines from the top: L000 ... L076 left the screen, L077 ... L099 and
// the cursor's empty row are on it.
TEST_F(Scrollback, PagesBackAndOn) {
    lines(0, 100);
    EXPECT_EQ(sbrows(), 77);
    sbup();
    ASSERT_EQ(sbback, 1);
    shows(53);
    EXPECT_EQ(status(), " BACK   -24");
    EXPECT_EQ(sbkey(K_SPGUP), 0);
    shows(29);
    EXPECT_EQ(sbkey(K_ALTG), 0);
    shows(5);
    EXPECT_EQ(sbkey(K_PGUP), 0) << "the oldest page is as far as it goes";
    shows(0);
    EXPECT_EQ(status(), " BACK   -77");
    EXPECT_EQ(sbkey(K_DOWN), 0);
    shows(1);
    EXPECT_EQ(sbkey(K_SPGDN), 0);
    shows(25);
    EXPECT_EQ(sbkey(K_PGDN), 0);
    EXPECT_EQ(sbkey(K_PGDN), 0);
    shows(73, 4);
    EXPECT_EQ(dbl_row(4).substr(0, 4), "L077") << "the live rows follow the kept ones";
    EXPECT_EQ(sbkey(K_PGDN), 0);
    EXPECT_EQ(sbback, 0) << "paging past the end is the live screen";
    EXPECT_EQ(dbl_row(0).substr(0, 4), "L077");
    EXPECT_EQ(status(), " Alt-H:Help");
}

TEST_F(Scrollback, HoldsStillWhileRowsArrive) {
    lines(0, 100);
    sbup();
    shows(53);
    lines(100, 130);
    shows(53);
    EXPECT_EQ(status(), " BACK   -24");
    EXPECT_EQ(pc_vram[0] & 0xFF, 'L');
    EXPECT_EQ(std::string(1, (char)(pc_vram[3] & 0xFF)), "7") << "the live screen went on: L107 on top";
    EXPECT_EQ(sbkey(K_UP), 0);
    shows(52);
    EXPECT_EQ(sbkey(K_SPGUP), 0);
    {
        SCOPED_TRACE("anchored: the page above the one shown");
        shows(28);
    }
    EXPECT_EQ(sbkey('a'), 'a') << "any other key returns and acts";
    EXPECT_EQ(sbback, 0);
    shows(107, 23);
    sbup();
    {
        SCOPED_TRACE("the rows that came while back are kept");
        shows(83);
    }
    EXPECT_EQ(sbkey(K_ESC), 0) << "Esc only returns";
    EXPECT_EQ(sbback, 0);
}

// In VT mode the live rows of the view are those of the VT screen, held
// as they were too.
TEST_F(Scrollback, HoldsStillInVtMode) {
    vt_switch(1);
    std::string s;
    for (int i = 0; i < 30; i++) s += "L" + std::to_string(100 + i) + "\r\n";
    vt_feed((const unsigned char*)s.data(), (int)s.size());
    sbup();
    EXPECT_EQ(dbl_row(7).substr(0, 4), "L107");
    s.clear();
    for (int i = 30; i < 40; i++) s += "L" + std::to_string(100 + i) + "\r\n";
    vt_feed((const unsigned char*)s.data(), (int)s.size());
    EXPECT_EQ(dbl_row(0).substr(0, 4), "L100");
    EXPECT_EQ(dbl_row(7).substr(0, 4), "L107") << "the live rows hold still";
    EXPECT_EQ(dbl_row(23).substr(0, 4), "L123");
    sblive();
    vt_switch(0);
}

TEST_F(Scrollback, Bound) {
    sblimit = 50;
    lines(0, 223);   // 200 rows leave the top
    EXPECT_EQ(sbrows(), 50);
    sbup();
    shows(176);
    sbkey(K_PGUP);
    shows(152);
    sbkey(K_PGUP);
    {
        SCOPED_TRACE("only the last 50 are kept");
        shows(150);
    }
    EXPECT_EQ(status(), " BACK   -50");
    sblive();
    sblimit = 0;
    sbclear();
    lines(0, 50);
    EXPECT_EQ(sbrows(), 0);
    sbup();
    EXPECT_EQ(sbback, 0) << "nothing kept: no view";
}

TEST_F(Scrollback, ClearKeepsTheHistory) {
    lines(0, 30);
    clrscr();
    EXPECT_EQ(sbrows(), 7);
    sbup();
    shows(0, 7);
    EXPECT_EQ(dbl_row(7).substr(0, 4), "    ") << "the cleared screen below the kept rows";
}

TEST(ScrollbackSetting, Values) {
    struct {
        const char* v;
        int ok;
        long rows;
    } cases[] = {
        {"0", 0, 0}, {"99999", 0, 99999}, {"250", 0, 250}, {"100000", -1, 250},
        {"-1", -1, 250}, {"12x", -1, 250}, {"", -1, 250},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sbsetting(c.v), c.ok) << c.v;
        EXPECT_EQ(sblimit, c.rows) << c.v;
    }
    sblimit = 10000;
}

}  // namespace
