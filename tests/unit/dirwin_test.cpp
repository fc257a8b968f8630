// The directory window, its paging, and changing the drive, on the doubles'
// screen and a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace fs = std::filesystem;

namespace {

// The directory window is 70 x 16 at column 5, row 5: the summary on row 7,
// slot k at row 9 + k / 2, column 10 or 45.
const int slotrow = 9, leftcol = 10, rightcol = 45, slotw = 29;

// A test queues its keys, lets showdir, ch_dir or ch_drive run on them, and then reads the text
// back from the doubles' screen. The helpers slot, name, page and title turn fixed screen
// positions into strings.
class Dirwin : public ::testing::Test {
protected:
    fs::path top, old;
    void SetUp() override {
        dbl_reset();
        init(0);
        for (char c = 'A'; c <= 'Z'; c++) unsetenv((std::string("RQ5TERM_DRIVE_") + c).c_str());
        char tmpl[] = "/tmp/rq5winXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = fs::canonical(tmpl);
        old = fs::current_path();
        fs::current_path(top);
        // Fixes the free space at 1000000 * 4096 = 4096000000 bytes, so the summary line can be
        // compared literally.
        dos_fakefree(1000000, 4096);
    }
    void TearDown() override {
        // browse ends by an exception with the window still open, so it is closed here, before
        // finish. Tests that closed it themselves find it no longer visible.
        if (w->visible) delwnd(w);
        delentries();
        finish();
        dos_fakefree(0, 0);
        fs::current_path(old);
        fs::remove_all(top);
    }
    void file(const fs::path& p, long long size) {
        std::ofstream(top / p).close();
        fs::resize_file(top / p, (uintmax_t)size);
    }
    void files(int n) {
        for (int i = 1; i <= n; i++) {
            char name[16];
            // Two digits make the byte order of the names equal to the order of their numbers,
            // which range relies on; this holds up to 99 files.
            std::snprintf(name, sizeof name, "F%02d", i);
            file(name, 1);
        }
    }
    static std::string slot(int k) {
        // Even slots are on the left and odd ones on the right: slot 5 is on row 11, column 45.
        return dbl_row(slotrow + k / 2).substr(k % 2 ? rightcol : leftcol, slotw);
    }
    static std::string name(int k) {
        std::string s = slot(k).substr(0, 12);
        // For a blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
        // the empty string that page takes as the end of the list.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Types the mask and the keys and stops with the window still open,
    // where the next key is awaited.
    void browse(const std::string& typed, const std::vector<int>& keys = {}) {
        // All keys are queued before showdir starts. When it asks for one more than there are, the
        // double throws dbl_stuck, which leaves the window and the entry list in place for the
        // checks. A caller that browses again must clear both first.
        dbl_keys(typed + "\r");
        for (int k : keys) dbl_key(k);
        EXPECT_THROW(showdir(), dbl_stuck);
    }
    // The names on the page, slot by slot, up to the first empty one; the
    // slots after it must be blank.
    static std::vector<std::string> page() {
        std::vector<std::string> v;
        int k = 0;
        for (; k < 20 && !name(k).empty(); k++) v.push_back(name(k));
        // k goes on from where the first loop stopped, so together the two loops cover all 20
        // slots.
        for (; k < 20; k++) EXPECT_EQ(slot(k), std::string(slotw, ' ')) << k;
        return v;
    }
    static std::vector<std::string> range(int first, int last) {
        std::vector<std::string> v;
        for (int i = first; i <= last; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d", i);
            v.push_back(name);
        }
        return v;
    }
    // The 68 columns between the two corners, which are at columns 5 and 74.
    static std::string title() { return dbl_row(5).substr(6, 68); }
};

struct pcase {
    int count;
    std::vector<int> keys;
    int first, last;
};

// A page holds 20 names, two to a row. K_DOWN and K_UP move by a row, so the first name goes from
// 1 to 3. K_PGDN moves by 20 but stops at the last name: with 45 files the first goes 1, 21, 41,
// 45. K_END shows the last full page, 45 - 19 = 26 onwards. K_UP and K_PGUP stop at the first
// name, and other keys change nothing.
const pcase pcases[] = {
    {20, {}, 1, 20},
    {20, {K_PGDN}, 1, 20},
    {20, {K_END}, 1, 20},
    {20, {K_DOWN}, 1, 20},
    {21, {K_PGDN}, 21, 21},
    {21, {K_END}, 2, 21},
    {21, {K_DOWN}, 3, 21},
    {21, {K_PGDN, K_PGUP}, 1, 20},
    {45, {K_PGDN}, 21, 40},
    {45, {K_PGDN, K_PGDN}, 41, 45},
    {45, {K_PGDN, K_PGDN, K_PGDN}, 45, 45},
    {45, {K_PGDN, K_PGDN, K_PGDN, K_PGDN}, 45, 45},
    {45, {K_END}, 26, 45},
    {45, {K_END, K_END}, 26, 45},
    {45, {K_END, K_HOME}, 1, 20},
    {45, {K_DOWN}, 3, 22},
    {45, {K_DOWN, K_UP}, 1, 20},
    {45, {K_UP, K_HOME, K_PGUP}, 1, 20},
    {45, {K_PGDN, K_UP}, 19, 38},
    {45, {K_PGDN, K_PGDN, K_PGUP}, 21, 40},
    {45, {K_PGDN, 'x', K_F1, K_LEFT}, 21, 40},
};

TEST_F(Dirwin, Paging) {
    for (const pcase& c : pcases) {
        // The process must be outside the directory while it is deleted and made anew for the next
        // case.
        fs::current_path(old);
        fs::remove_all(top);
        fs::create_directory(top);
        fs::current_path(top);
        files(c.count);
        browse("f*", c.keys);   // upper case on: F*, and ".." does not fit
        std::string keys;
        for (int k : c.keys) keys += std::to_string(k) + " ";
        EXPECT_EQ(page(), range(c.first, c.last)) << c.count << ": " << keys;
        delwnd(w);
        // A search adds to the entries already listed, so names left from this case would show up
        // in the next one.
        delentries();
    }
}

TEST_F(Dirwin, LayoutAndSummary) {
    fs::create_directory(top / "sub");
    file("b", 5);
    file("a_very_long_file_name.txt", 3000000000LL);   // sparse
    file("huge.img", 200000000000LL);
    browse("");
    // The count of five includes ".." and sub, while the bytes come from the files alone: 5 +
    // 3000000000 + 200000000000.
    EXPECT_EQ(dbl_row(7).substr(10, 64),
              "5 Files use 203000000005 Bytes; 4096000000 Bytes free on C:     ");
    EXPECT_EQ(slot(0), "..             <DIR>         ");
    EXPECT_EQ(slot(1), "sub            <DIR>         ");
    // The name field is 12 wide. A longer name keeps its first seven characters and its extension,
    // with a tilde for what was cut: 7 + 1 + 4 = 12.
    EXPECT_EQ(slot(2), "a_very_~.txt 3000000000 Byte ");
    EXPECT_EQ(slot(3), "b                 5 Byte     ");
    // This size has too many digits for the column and is shown in units of 1024: 200000000000 /
    // 1024 = 195312500.
    EXPECT_EQ(slot(4), "huge.img     195312500 KByte ");
    for (int r = slotrow; r < slotrow + 10; r++) {
        EXPECT_EQ(dbl_row(r).substr(leftcol + slotw, rightcol - leftcol - slotw), "      ") << r;
        EXPECT_EQ(dbl_row(r)[74], '\xba') << r;   // the frame
        EXPECT_EQ(dbl_attr(leftcol, r), wtext);
    }
    EXPECT_EQ(w->ulc, 5);
    EXPECT_EQ(w->ulr, 5);
    EXPECT_EQ(w->width, 70);
    EXPECT_EQ(w->height, 16);
}

TEST_F(Dirwin, LongerEntryLeavesNothingBehind) {
    file("A_big", 3000000000LL);
    files(20);
    // The first page has 20 of the 22 entries, so F19 is the 21st. F20 then lands in slot 1, where
    // A_big stood with its ten-digit size, and not a digit of that may remain.
    browse("", {K_PGDN});   // "..", A_big, F01 ... F20: the second page from F19
    EXPECT_EQ(page(), (std::vector<std::string>{"F19", "F20"}));
    EXPECT_EQ(slot(1), "F20               1 Byte     ");
}

TEST_F(Dirwin, TitleInTheRootAndBelow) {
    fs::current_path("/");
    browse("");
    // In the root the path and the mask share one slash. The title is centred: (68 - 6) / 2 = 31
    // columns of frame come before it.
    EXPECT_EQ(title().substr(31, 6), " /*.* ");
    EXPECT_EQ(title().substr(0, 31), std::string(31, '\xcd'));
    delwnd(w);
    delentries();
    fs::create_directory(top / "WORK");
    fs::current_path(top / "WORK");
    browse("*.txt");
    std::string t = " " + (top / "WORK").string() + "/*.TXT ";
    // The title has to fit between the corners, or it would be shortened and the subtraction below
    // would wrap round.
    ASSERT_LT(t.size(), 68u);
    EXPECT_EQ(title().substr((68 - t.size()) / 2, t.size()), t);
}

TEST_F(Dirwin, LongPathKeepsItsEnd) {
    fs::path deep = top / std::string(40, 'd') / std::string(40, 'e') / "last";
    fs::create_directories(deep);
    fs::current_path(deep);
    browse("");
    std::string t = title();
    EXPECT_EQ(t.substr(0, 4), " ...");
    // The front of the path is given up, so the last directory and the mask stay readable, and the
    // corner after them is not overwritten.
    EXPECT_EQ(t.substr(68 - 20), "eeeeeeeeee/last/*.* ");
    EXPECT_EQ(dbl_row(5)[74], '\xbb');
}

TEST_F(Dirwin, MaskWithAnotherDrive) {
    fs::create_directory(top / "other");
    file("other/far.txt", 9);
    file("near.txt", 1);
    setenv("RQ5TERM_DRIVE_R", (top / "other").c_str(), 1);
    browse("r:*.*");
    EXPECT_EQ(page(), std::vector<std::string>{"far.txt"});
    // The title joins the current directory and the mask as typed, in capitals. The summary still
    // speaks of C:, because a mask with a drive does not change the current one.
    EXPECT_NE(title().find(" " + top.string() + "/R:*.* "), std::string::npos);
    EXPECT_EQ(dbl_row(7).substr(10, 45), "1 Files use 9 Bytes; 4096000000 Bytes free on");
    EXPECT_EQ(dbl_row(7).substr(56, 2), "C:");
}

TEST_F(Dirwin, EmptyPageIgnoresKeys) {
    files(3);
    browse("*.XYZ", {K_PGDN, K_END, K_DOWN});
    EXPECT_EQ(page(), std::vector<std::string>{});
    EXPECT_EQ(dbl_row(7).substr(10, 20), "0 Files use 0 Bytes;");
}

TEST_F(Dirwin, MaskPrompt) {
    // No keys are queued, so showdir stops at its first wait, in the empty mask field of 12
    // columns.
    EXPECT_THROW(showdir(), dbl_stuck);   // waiting for the mask
    EXPECT_EQ(dbl_row(12).substr(10, 14), "Show Directory");
    EXPECT_EQ(dbl_row(14).substr(10, 5), "Mask:");
    for (int c = 17; c < 29; c++) EXPECT_EQ(dbl_attr(c, 14), whi) << c;
    EXPECT_EQ(dbl_attr(29, 14), wtext);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 17);
    EXPECT_EQ(cy, 14);
}

TEST_F(Dirwin, EscLeavesScreenAndCursor) {
    files(3);
    // Each cell gets a colour and a letter. The alphabet does not divide the 80 columns evenly, so
    // neighbouring rows differ and a screen restored one row off would be noticed.
    for (int i = 0; i < 2000; i++) pc_vram[i] = (uint16_t)(0x1700 | ('a' + i % 26));
    cursor(33, 7);
    std::vector<uint16_t> before(pc_vram, pc_vram + 2000);
    // Esc is tried in the empty mask field, after some typing, and with the list already open.
    for (const std::string& keys : {std::string("\x1b"), std::string("AB\x1b"), std::string("\r\x1b")}) {
        dbl_keys(keys);
        showdir();
        EXPECT_EQ(std::vector<uint16_t>(pc_vram, pc_vram + 2000), before);
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, 33);
        EXPECT_EQ(cy, 7);
        EXPECT_EQ(firstentry, nullptr);
        EXPECT_FALSE(w->visible);
    }
}

// ---- ch_dir ----

TEST_F(Dirwin, ChangeDirectory) {
    fs::create_directories(top / "Sub/inner");
    fs::create_directories(top / "b/far");
    setenv("RQ5TERM_DRIVE_B", (top / "b").c_str(), 1);
    const struct {
        std::string keys;
        fs::path cwd;        // afterwards
    } cases[] = {
        {"\x1b", top},
        {"\r", top},
        {"Sub\r", top / "Sub"},     // the case is kept
        {"inner\r", top / "Sub/inner"},
        {"..\\..\r", top},
        {"B:far\r", top},           // B:'s own directory moves, not the current one
        {"Sub/inner\r", top / "Sub/inner"},
        {top.string() + "\r", top},
    };
    // Each case starts in the directory where the one before it ended, so the order of the table
    // matters.
    for (auto& c : cases) {
        dbl_keys(c.keys);
        ch_dir();
        EXPECT_EQ(fs::current_path(), c.cwd) << c.keys;
        EXPECT_FALSE(w->visible);
    }
    char buf[4096];
    // pc_getcwd counts drives from 1, so 2 is B:, whereas pc_getdisk counts from 0 and gives 2 for
    // C:.
    ASSERT_EQ(pc_getcwd(2, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), (top / "b/far").string());
}

TEST_F(Dirwin, DirectoryThatIsNotThere) {
    fs::create_directory(top / "sub");
    dbl_keys("SUB\r");   // no such name: names keep their case
    EXPECT_THROW(ch_dir(), dbl_stuck);
    EXPECT_NE(dbl_row(12).find("Subdirectory not exist"), std::string::npos);
    // The exception left the message on the screen; it is closed before the screen is saved for
    // comparison.
    delwnd(w);
    std::vector<uint16_t> before(pc_vram, pc_vram + 2000);
    dbl_keys("nowhere\r\x1b");
    ch_dir();
    EXPECT_EQ(std::vector<uint16_t>(pc_vram, pc_vram + 2000), before);
    EXPECT_EQ(fs::current_path(), top);
}

// ---- ch_drive ----

TEST_F(Dirwin, DrivePrompt) {
    dbl_keys("b");
    // Without Enter the prompt goes on waiting, so the field can be looked at while it is open.
    EXPECT_THROW(ch_drive(), dbl_stuck);
    EXPECT_EQ(dbl_row(12).substr(31, 14), "New diskdrive:");
    EXPECT_EQ(dbl_row(12)[47], 'B');   // the field makes it a capital
    EXPECT_EQ(dbl_attr(47, 12), whi);
}

TEST_F(Dirwin, ChangeDrive) {
    fs::create_directories(top / "b/sub");
    setenv("RQ5TERM_DRIVE_B", (top / "b").c_str(), 1);
    for (int i = 0; i < 2000; i++) pc_vram[i] = (uint16_t)(0x1700 | ('a' + i % 26));
    cursor(12, 3);
    std::vector<uint16_t> before(pc_vram, pc_vram + 2000);
    // The cases follow on from each other: B: stays current until "c" leads back to C:, and the
    // last one shows that Esc discards a letter already typed.
    const struct {
        const char* keys;
        int drive;
    } cases[] = {
        {"\x1b", 2}, {"\r", 2}, {"q\r", 2}, {"1\r", 2},   // nothing, and no message
        {"b\r", 1},  {"B\r", 1}, {"c\r", 2}, {"b\x1b", 2},
    };
    for (auto& c : cases) {
        dbl_keys(c.keys);
        ch_drive();
        EXPECT_EQ(pc_getdisk(), c.drive) << c.keys;
        EXPECT_EQ(std::vector<uint16_t>(pc_vram, pc_vram + 2000), before) << c.keys;
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, 12);
        EXPECT_EQ(cy, 3);
    }
    EXPECT_EQ(fs::current_path(), top);   // C: where it was
}

// A drive whose directory is missing, or is a file, says so and changes
// nothing.
TEST_F(Dirwin, DriveWithoutItsDirectory) {
    std::ofstream(top / "afile") << "x";
    setenv("RQ5TERM_DRIVE_D", (top / "missing").c_str(), 1);
    setenv("RQ5TERM_DRIVE_E", (top / "afile").c_str(), 1);
    for (const char* k : {"d\r", "e\r"}) {
        std::string row;
        dbl_keys(k);
        // The message is gone again by the time ch_drive returns, so its text is copied during a
        // wait, the first time the error box is seen.
        dbl_onwait([&] {
            if (row.empty() && dbl_row(10).find(" ERROR ") != std::string::npos) row = dbl_row(12);
        });
        // The Esc comes a little later than the other keys, so the box is up for a while before it
        // is dismissed.
        dbl_keyat(dbl_now() + 20, K_ESC);
        ch_drive();
        // The callback refers to the local row, so it is taken off before row goes out of scope.
        dbl_onwait(nullptr);
        char want[60];
        // Subtracting 32 turns a small ASCII letter into its capital: 'd' is 100 and 'D' is 68.
        std::snprintf(want, sizeof want, "Drive %c: RQ5TERM_DRIVE_%c names no directory", k[0] - 32, k[0] - 32);
        EXPECT_NE(row.find(want), std::string::npos) << row;
        EXPECT_EQ(pc_getdisk(), 2) << k;
        EXPECT_EQ(dbl_keysleft(), 0) << k;
    }
    unsetenv("RQ5TERM_DRIVE_D");
    unsetenv("RQ5TERM_DRIVE_E");
}

}  // namespace
