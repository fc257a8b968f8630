// The scrollback: rows that leave the top are kept, the view pages through
// them, holds still while the line goes on, and keeps within its bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

class Scrollback : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        mods.reset();
        sbclear();
        init(0);
        v24setintr(port);
    }
    void TearDown() override {
        sblive();
        sbclear();
        mods.reset();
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
    EXPECT_EQ(dbl_vtrow(7), "L107");
    s.clear();
    for (int i = 30; i < 40; i++) s += "L" + std::to_string(100 + i) + "\r\n";
    vt_feed((const unsigned char*)s.data(), (int)s.size());
    EXPECT_EQ(dbl_vtrow(0), "L100");
    EXPECT_EQ(dbl_vtrow(7), "L107") << "the live rows hold still";
    EXPECT_EQ(dbl_vtrow(23), "L123");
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

// Rows of video memory come back cell for cell: every character and
// attribute, blanks of any look at the end, and a row all blank.
TEST_F(Scrollback, AnsiRowsComeBackCellForCell) {
    uint16_t rows[24][80];
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++) {
            int ch = (r * 80 + c) % 256, a = (r * 7 + c / 9) % 256;
            if (r % 3 == 1 && c > 40) ch = ' ';            // trailing blanks, several looks
            if (r % 3 == 2) ch = ' ', a = r % 2 ? 0x1E : 0x07;   // a row all blank
            rows[r][c] = (uint16_t)(a << 8 | ch);
        }
    for (auto& row : rows) sbpush(row);
    sbup();
    ASSERT_EQ(sbback, 1);
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++) {
            ASSERT_EQ(dbl_row(r)[c], (char)(rows[r][c] & 0xFF)) << r << "," << c;
            ASSERT_EQ(dbl_attr(c, r), rows[r][c] >> 8) << r << "," << c;
        }
}

// Rows kept in one mode are shown in the other: the CP437 glyphs as the VT
// screen holds them, and VT text as CP437 ('?' for what it lacks).
TEST_F(Scrollback, RowsOfTheOtherMode) {
    uint16_t row[80];
    const char* pc = "\xC4\xC4 caf\x82";   // two box drawing rows, "cafe" with an acute
    for (int c = 0; c < 80; c++) row[c] = (uint16_t)(cnormal << 8 | (c < 8 ? (unsigned char)pc[c] : ' '));
    sbpush(row);
    vt_switch(1);
    std::string s = "\x1b[Hcaf\xc3\xa9 \xe2\x82\xac\x1b[24;1H\n";
    vt_feed((const unsigned char*)s.data(), (int)s.size());
    sbup();
    ASSERT_EQ(sbback, 1);
    EXPECT_EQ(dbl_vtrow(0), "\xe2\x94\x80\xe2\x94\x80 caf\xc3\xa9");
    EXPECT_EQ(dbl_vtrow(1), "caf\xc3\xa9 \xe2\x82\xac");
    sblive();
    vt_switch(0);
    sbup();
    EXPECT_EQ(dbl_row(0).substr(0, 7), pc);
    EXPECT_EQ(dbl_row(1).substr(0, 6), "caf\x82 ?");
}

// A row kept while the VT screen was 80 wide ends there in a wider view:
// its colour does not run on past its width.
TEST_F(Scrollback, RowsKeptNarrowerThanTheView) {
    vt_switch(1);
    std::string s = "\x1b[H\x1b[44m\x1b[2K\x1b[0m\x1b[24;1H\n";
    vt_feed((const unsigned char*)s.data(), (int)s.size());
    dbl_vtsize(120, 39);
    vt_feed((const unsigned char*)"", 0);
    sbup();
    ASSERT_EQ(sbback, 1);
    EXPECT_EQ(dbl_vtcell(79, 0).bg, 4);
    EXPECT_EQ(dbl_vtcell(80, 0).bg, pc_vtdef);
    EXPECT_EQ(dbl_vtcell(119, 0).bg, pc_vtdef);
    sblive();
    vt_switch(0);
}

// VT mode on a host larger than 80 x 25: the view is the whole VT screen,
// and every row comes back as the screen held it, every column of it.
class VtScrollback : public Scrollback {
protected:
    static constexpr int cols = 120, vrows = 39;
    void SetUp() override {
        Scrollback::SetUp();
        dbl_vtsize(cols, vrows);
        vt_switch(1);
        feed("");
    }
    void TearDown() override {
        sblive();
        vt_switch(0);
        Scrollback::TearDown();
    }
    static void feed(const std::string& s) { vt_feed((const unsigned char*)s.data(), (int)s.size()); }
    // Line i: Cyrillic, CJK wide characters, box drawing and an emoji, and
    // a word past column 80.
    static std::string line(int i) {
        char s[128];
        std::snprintf(s, sizeof s,
                      "R%03d \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\xbc\xa2\xe5\xad\x97 "
                      "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xf0\x9f\x98\x80",
                      i);
        return s;
    }
    // What the screen shows of line i: its 23 columns, then blanks to the word.
    static std::string word(int i) {
        char w[32];
        std::snprintf(w, sizeof w, "end%03d", i);
        return w;
    }
    static std::string shown(int i) { return line(i) + std::string(100 - 1 - 23, ' ') + word(i); }
    static void lines(int from, int to) {
        for (int i = from; i < to; i++) feed(line(i) + "\x1b[100G" + word(i) + "\r\n");
    }
    void shows(int first, int n = vrows) {
        for (int r = 0; r < n; r++) ASSERT_EQ(dbl_vtrow(r), shown(first + r)) << "row " << r;
    }
};

TEST_F(VtScrollback, PagesTheWholeScreenAndHoldsStill) {
    lines(0, 100);   // 62 rows leave the top: R000 ... R061
    EXPECT_EQ(sbrows(), 62);
    sbup();
    ASSERT_EQ(sbback, 1);
    shows(23);
    EXPECT_EQ(status(), " BACK   -39");
    EXPECT_TRUE(dbl_vtcell(12, 0).attr & pc_vtwide) << "a wide character as the screen holds it";
    EXPECT_EQ(dbl_vtcell(13, 0).ch, 0u);
    lines(100, 150);
    {
        SCOPED_TRACE("rows arriving move nothing");
        shows(23);
    }
    EXPECT_EQ(status(), " BACK   -39");
    sbkey(K_UP);
    shows(22);
    sbkey(K_SPGUP);
    shows(0);
    sbkey(K_SPGDN);
    {
        SCOPED_TRACE("the page after the oldest: kept rows, then the live ones of the moment");
        shows(39);
    }
    EXPECT_EQ(sbkey(K_PGDN), 0);
    EXPECT_EQ(sbback, 0);
    EXPECT_EQ(status(), " Alt-H:Help");
    shows(112, 38);
    pc_cell before[vrows][cols];
    for (int r = 0; r < vrows; r++)
        for (int c = 0; c < cols; c++) before[r][c] = pc_vtline[r][c];
    sbup();
    shows(73);   // R112 is live now: the 50 that came while back are kept
    sbkey(K_PGUP);
    sbkey(K_DOWN);
    sbkey(K_ESC);
    EXPECT_EQ(dbl_vtrow(0), shown(112));
    for (int r = 0; r < vrows; r++)
        for (int c = 0; c < cols; c++)
            ASSERT_EQ(std::memcmp(&pc_vtline[r][c], &before[r][c], sizeof(pc_cell)), 0)
                << "the live screen as it was, " << r << "," << c;
}

// The host terminal resized while the view is back: the next move shows
// as many rows as it has room for, and pages by them.
TEST_F(VtScrollback, FollowsTheHostTerminalsSize) {
    lines(0, 100);
    sbup();
    shows(23);
    dbl_vtsize(cols, 50);
    sbkey(K_UP);
    shows(22, 50);   // R062 on are the live rows of the moment
    sbkey(K_SPGUP);
    shows(0, 50);
    dbl_vtsize(cols, 24);
    sbkey(K_SPGDN);
    shows(24, 24);
    EXPECT_EQ(status(), " BACK   -38");
}

// A page of rows with every kind of look leaves the top; the view's page
// is the same cells.
TEST_F(VtScrollback, RowsComeBackCellForCell) {
    const char* rowtext[] = {
        "plain text",
        "\x1b[31mred \x1b[1;44mbold on blue\x1b[0m \x1b[7mreverse\x1b[27m \x1b[4;5;8mhidden\x1b[0m",
        "\x1b[38;5;196m256\x1b[38;2;0;255;0m true\x1b[0m",
        "\x1b[44m\x1b[K\x1b[0mblue blanks to the end",
        "text \x1b[42m   \x1b[0m blanks of a colour between",
        "\x1b[119G\xe6\xbc\xa2",              // a wide character in the last two columns
        "\xe6\xbc\xa2\x1b[2Gy",               // its right half written over: two blanks and y
        "",
        "\x1b[2m\xe2\x94\x80\xe2\x94\x80 dim \xf0\x9f\x98\x80\xef\xbf\xbd",
        "e\xcc\x81te\xcc\x81 Vie\xcc\xa3\xcc\x82t 1\xef\xb8\x8f\xe2\x83\xa3 \xe6\x97\xa5\xe3\x82\x99 \x1b[48:2::1:2:3m \xcc\x81",   // marks
    };
    int n = sizeof rowtext / sizeof rowtext[0];
    std::string s = "\x1b[H";
    for (int r = 0; r < vrows; r++) {
        s += rowtext[r % n];
        s += r + 1 < vrows ? "\r\n" : "";
    }
    feed(s);
    pc_cell page[vrows][cols];
    for (int r = 0; r < vrows; r++)
        for (int c = 0; c < cols; c++) page[r][c] = pc_vtline[r][c];
    feed("\x1b[0m" + std::string(vrows, '\n'));   // the whole page leaves the top
    EXPECT_EQ(sbrows(), vrows);
    sbup();
    for (int r = 0; r < vrows; r++)
        for (int c = 0; c < cols; c++) {
            pc_cell a = page[r][c], b = dbl_vtcell(c, r);
            ASSERT_TRUE(a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.attr == b.attr && a.mark == b.mark)
                << "row " << r << " col " << c << ": " << a.ch << " " << b.ch << " fg " << (int)a.fg << " "
                << (int)b.fg << " bg " << (int)a.bg << " " << (int)b.bg << " attr " << (int)a.attr << " "
                << (int)b.attr << " marks " << a.mark << " " << b.mark;
        }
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
    long rows = 250;
    for (auto& c : cases) {
        EXPECT_EQ(sbsetting(c.v, &rows), c.ok) << c.v;
        EXPECT_EQ(rows, c.rows) << c.v;
    }
}

}  // namespace
