// The title window: up for 90 ticks or until a key, which it swallows; the
// screen under it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

int rq5main(int argc, char** argv);

namespace {

class Title : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        showtime();
        showmdmstat();
    }
    void TearDown() override { finish(); }
};

std::vector<uint16_t> screen() { return std::vector<uint16_t>(pc_vram, pc_vram + 2000); }

TEST_F(Title, ShowsItsTextsWhileItWaits) {
    std::vector<std::string> rows;
    int textattr = -1;
    dbl_onwait([&] {
        if (!rows.empty()) return;
        for (int r = 0; r < 25; r++) rows.push_back(dbl_row(r));
        textattr = dbl_attr(30, 5);
    });
    title();
    ASSERT_EQ(rows.size(), 25u);
    // The window: column 5, row 1, 18 rows, 72 columns, no title.
    EXPECT_EQ(rows[1].substr(5, 72), "\xC9" + std::string(70, '\xCD') + "\xBB");
    EXPECT_EQ(rows[18].substr(5, 72), "\xC8" + std::string(70, '\xCD') + "\xBC");
    EXPECT_EQ(rows[13].substr(21, 39), "RQ5TERM   Version 3.0   Date 25.03.1995");
    // The banner: seven rows of 64 characters at column 9, made of the
    // letters and digits of the name.
    std::string letters;
    for (int r = 3; r < 10; r++) {
        std::string b = rows[r].substr(9, 64);
        for (char c : b) {
            EXPECT_NE(std::string(" RQ5TEM").find(c), std::string::npos) << "row " << r;
            if (c != ' ' && letters.find(c) == std::string::npos) letters += c;
        }
    }
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, "5EMQRT");
    // The maker's lines at column 26, rows 15 and 16, inside the frame.
    EXPECT_NE(rows[15].substr(26, 50), std::string(50, ' '));
    EXPECT_NE(rows[16].substr(26, 50), std::string(50, ' '));
    EXPECT_EQ(rows[15][76], '\xBA');
    EXPECT_EQ(rows[16][76], '\xBA');
    EXPECT_EQ(textattr, wtext) << "characters only: the cells keep the window's text attribute";
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cy, 25) << "the cursor stays hidden";
}

TEST_F(Title, NinetyTicksThenTheScreenIsBack) {
    std::vector<uint16_t> before = screen();
    uint64_t t0 = dbl_now();
    title();
    EXPECT_EQ(dbl_now() - t0, 90u);
    EXPECT_EQ(screen(), before) << "every cell, the status row included";
}

TEST_F(Title, ReceivedBytesDoNotEndIt) {
    dbl_rxat(port, 30, "abc");
    uint64_t t0 = dbl_now();
    title();
    EXPECT_EQ(dbl_now() - t0, 90u);
    EXPECT_EQ(v24qsize(port), 3) << "they wait for the main loop";
}

TEST_F(Title, AKeyEndsItAndIsSwallowed) {
    std::vector<uint16_t> before = screen();
    dbl_keyat(dbl_now() + 40, 'a');
    uint64_t t0 = dbl_now();
    title();
    EXPECT_EQ(dbl_now() - t0, 40u);
    EXPECT_EQ(dbl_keysleft(), 0);
    EXPECT_EQ(screen(), before);
}

// The whole program: a key typed while the title shows reaches neither the
// line nor the commands.
TEST(TitleRun, TheKeyGoesNowhere) {
    dbl_reset();
    dbl_keyat(20, K_ALTE);
    dbl_keyat(21, 'q');
    dbl_keyat(200, K_ALTX);
    std::vector<char*> argv{(char*)"rq5term", nullptr};
    uint64_t shown = 0, gone = 0;
    dbl_onwait([&] {
        bool up = pc_vram[1 * 80 + 5] == (0x3F00 | 0xC9);
        if (up && !shown) shown = dbl_now() + 1;
        if (!up && shown && !gone) gone = dbl_now();
    });
    ASSERT_EQ(rq5main(1, argv.data()), 0);
    EXPECT_EQ(echo, 0) << "Alt-E was swallowed";
    EXPECT_EQ(dbl_tx(0), "q");
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(gone, 20u) << "the key closed the window at once";
}

}  // namespace
