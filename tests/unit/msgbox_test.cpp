// The error box, the file-name prompt, trims and the critical-error box.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

// Drives the modal boxes and the usage log on test doubles and compares cells of the 80 by 25 text
// screen. A test puts keys, received bytes and callbacks on the doubles' schedule first and then
// calls the blocking function, which plays the schedule while it waits. What is on the screen
// during the call is caught by a wait callback; screen() copies the cells before and after it, to
// show that a closed box gives back what it covered. The name tests at the end need no program
// start and check conversion and cell widths directly.
std::vector<uint16_t> screen() { return std::vector<uint16_t>(pc_vram, pc_vram + 2000); }

class Boxes : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles are reset before init(), so that the program starts on a fresh line, clock
        // and key script; v24setintr() then takes up receiving on the port that init() has set.
        dbl_reset();
        init(0);
        v24setintr(port);
        // Attribute and character both change from cell to cell, so a box restored one cell off,
        // or with the wrong colours, differs from the original. Row 1, column 0 gets attribute 1
        // and 'a' + 80 % 26, which is 'c'. The % 128 keeps the blink bit clear. Row 24 is left to
        // the status calls below.
        for (int r = 0; r < 24; r++)
            for (int c = 0; c < 80; c++) scrca(c, r, (r + c) % 128, 'a' + (r * 80 + c) % 26);
        showtime();
        showmdmstat();
        // A place no box would leave the cursor at by chance; expectcursor(33, 7) later shows that
        // it was put back.
        cursor(33, 7);
    }
    void TearDown() override { finish(); }

    // The screen as it is at the first wait.
    void snapat(uint64_t from = 0) {
        // Has to be called before the blocking function, since the picture is taken inside it. An
        // empty snap is the sign that nothing was taken yet, so a test that loops must clear it
        // for each round. Waits earlier than `from` are passed over.
        dbl_onwait([this, from] {
            if (snap.empty() && dbl_now() >= from) snap = screen();
        });
    }
    // The low byte of a cell is its character. Indexes snap without a check, so tests assert first
    // that a picture was taken.
    std::string text(int col, int row, int n) const {
        std::string s;
        for (int i = 0; i < n; i++) s += (char)(snap[row * 80 + col + i] & 0xFF);
        return s;
    }
    // The high byte of a cell is its attribute: 0x0720 gives 0x07, a blank in grey on black.
    int attr(int col, int row) const { return snap[row * 80 + col] >> 8; }
    void expectcursor(int cx0, int cy0) {
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx, cx0);
        EXPECT_EQ(cy, cy0);
    }
    std::vector<uint16_t> snap;
};

// ---- errmsg ----

struct boxcase {
    int n;
    const char* text;
    int b, ulc;       // width and column of the window
    int textcol;      // column of the text in the window
};

// Width and column follow from the text: the box is 8 wider than its text and centred, rounding
// down. "Printer not ready" has 17 characters, which gives a width of 25 and column (80 - 25) / 2
// = 27.
const boxcase boxes[] = {
    {1, "Existing connection must be aborted first", 49, 15, 4},
    {2, "COMMAND.COM not found", 29, 25, 4},
    {3, "Printer not ready", 25, 27, 4},
    {4, "Subdirectory not exist", 30, 25, 4},
    {5, "File not found", 22, 29, 4},
};

TEST_F(Boxes, ErrorBoxGeometry) {
    for (const boxcase& c : boxes) {
        // Without this the callback would keep the picture of the previous box.
        snap.clear();
        std::vector<uint16_t> before = screen();
        snapat();
        // The key lies ahead of the present time, so the box has to wait at least once, and that
        // wait takes the picture.
        dbl_keyat(dbl_now() + 5, K_ESC);
        errmsg(c.n);
        ASSERT_FALSE(snap.empty()) << c.n;
        int len = (int)std::strlen(c.text);
        // Frame: row 10 to 16, columns ulc to ulc + b - 1, titled " ERROR ".
        EXPECT_EQ(snap[10 * 80 + c.ulc] & 0xFF, 0xC9) << c.n;
        EXPECT_EQ(snap[16 * 80 + c.ulc + c.b - 1] & 0xFF, 0xBC) << c.n;
        // The cells just left, right and below the frame must be untouched, which pins the box's
        // size from outside.
        EXPECT_EQ(snap[10 * 80 + c.ulc - 1], before[10 * 80 + c.ulc - 1]) << c.n;
        EXPECT_EQ(snap[10 * 80 + c.ulc + c.b], before[10 * 80 + c.ulc + c.b]) << c.n;
        EXPECT_EQ(snap[17 * 80 + c.ulc], before[17 * 80 + c.ulc]) << c.n;
        // The title's 7 characters are centred between the two corners: with a width of 49 at
        // column 15 they start at 15 + 1 + 40 / 2 = 36.
        EXPECT_EQ(text(c.ulc + 1 + (c.b - 2 - 7) / 2, 10, 7), " ERROR ") << c.n;
        EXPECT_EQ(attr(c.ulc, 10), eframe);
        EXPECT_EQ(text(c.ulc + c.textcol, 12, len), c.text) << c.n;
        EXPECT_EQ(attr(c.ulc + c.textcol, 12), etext);
        // For the 25 wide box at column 27 the hint starts at 27 + 1 + 10 / 2 = 33.
        int esc = c.ulc + 1 + (c.b - 15) / 2;
        EXPECT_EQ(text(esc, 14, 6), "[Esc]!") << c.n;
        EXPECT_EQ(attr(esc, 14), etext | 0x80) << "blinking";
        // errmsg() has returned here, so this is the live screen and no longer the picture in
        // snap.
        EXPECT_EQ(screen(), before) << c.n << ": the box gives the screen back";
        expectcursor(33, 7);
    }
}

TEST_F(Boxes, ErrorBoxClosesOnlyOnEsc) {
    uint64_t t0 = dbl_now();
    dbl_keyat(t0 + 5, 'a');
    dbl_keyat(t0 + 10, 13);
    dbl_keyat(t0 + 15, ' ');
    dbl_keyat(t0 + 20, K_ESC);
    // Taken at t0 + 15 or later, when 'a' and Enter have had their chance to close the box.
    snapat(t0 + 15);
    errmsg(3);
    // The call ended exactly when Esc came, so none of the three earlier keys ended it.
    EXPECT_EQ(dbl_now(), t0 + 20);
    ASSERT_FALSE(snap.empty());
    EXPECT_EQ(text(31, 12, 17), "Printer not ready") << "still up after Enter and letters";
    EXPECT_EQ(dbl_keysleft(), 0);
    // Nothing was sent on the line either: a box that is up must not pass keys through to the
    // terminal.
    EXPECT_EQ(dbl_tx(port), "") << "the keys go nowhere";
}

TEST_F(Boxes, ErrorBoxKeepsTheClockRunning) {
    dbl_settime(10, 0);
    showtime();
    // 1200 units of the test clock carry the time past one minute but not two, so the status row
    // must go from 10:00 to 10:01 while the box is still waiting.
    dbl_keyat(dbl_now() + 1200, K_ESC);
    errmsg(5);
    EXPECT_EQ(dbl_row(24).substr(65, 5), "10:01");
}

TEST_F(Boxes, ErrorBoxEndsOnAStop) {
    // No key is scheduled, so the stop raised at the first wait is the only thing that can end the
    // box.
    dbl_onwait([] { dbl_stop(); });
    errmsg(1);
    // The stop has to take the same way out as Esc and close the window.
    EXPECT_FALSE(w->visible);
}

// ---- getfname ----

TEST_F(Boxes, PromptReadsTheNameAsTyped) {
    std::vector<uint16_t> before = screen();
    dbl_keys("Log.txt\r");
    char name[81];
    // The result is the length of the name, without the CR that ended it: 7 for "Log.txt".
    EXPECT_EQ(getfname("Open Usage Log. Enter filename and path:", name), 7);
    EXPECT_STREQ(name, "Log.txt") << "case kept";
    EXPECT_EQ(screen(), before);
    expectcursor(33, 7);
}

TEST_F(Boxes, PromptWindow) {
    // Both keys come after the first wait, so the picture shows the input field while it is still
    // empty; Esc then ends the prompt.
    dbl_keyat(dbl_now() + 5, 'x');
    dbl_keyat(dbl_now() + 6, K_ESC);
    snapat();
    char name[81];
    getfname("Open Usage Log. Enter filename and path:", name);
    ASSERT_FALSE(snap.empty());
    // Column 5, row 5, 7 rows, 70 columns, no title.
    EXPECT_EQ(text(5, 5, 70), "\xC9" + std::string(68, '\xCD') + "\xBB");
    // 7 rows from row 5 end at row 11, and 70 columns from column 5 end at column 74.
    EXPECT_EQ(text(5, 11, 1), "\xC8");
    EXPECT_EQ(text(74, 11, 1), "\xBC");
    EXPECT_EQ(text(10, 7, 40), "Open Usage Log. Enter filename and path:");
    EXPECT_EQ(attr(10, 7), wtext);
    // The input field is 60 cells, columns 10 to 69; the cells on either side, 9 and 70, must keep
    // the window's colour.
    for (int i = 0; i < 60; i++) EXPECT_EQ(attr(10 + i, 9), whi) << i;
    EXPECT_EQ(attr(9, 9), wtext);
    EXPECT_EQ(attr(70, 9), wtext);
    EXPECT_EQ(text(10, 9, 60), std::string(60, ' '));
}

TEST_F(Boxes, PromptEscGivesAnEmptyName) {
    dbl_keys("abc");
    dbl_key(K_ESC);
    // Filled beforehand, so that the empty result proves the buffer was written on Esc too.
    char name[81] = "old";
    // Esc gives -1 and CR on an empty field gives 0. The name is empty both times, so only the
    // result tells a caller whether the prompt was called off.
    EXPECT_EQ(getfname("Name:", name), -1);
    EXPECT_STREQ(name, "");
    dbl_keys("\r");
    EXPECT_EQ(getfname("Name:", name), 0);
    EXPECT_STREQ(name, "");
}

TEST_F(Boxes, PromptTakesSixtyCharacters) {
    // Of 65 characters 60 fit, and each of the 5 that are refused rings the bell once; CR is still
    // taken with the field full.
    std::string typed(65, 'k');
    dbl_keys(typed + "\r");
    char name[81];
    EXPECT_EQ(getfname("Name:", name), 60);
    EXPECT_EQ(std::string(name), std::string(60, 'k'));
    EXPECT_EQ(dbl_bells(), 5);
}

// ---- trims ----

struct trimcase {
    const char* in;
    int len;
    const char* out;
};

// A string longer than len becomes "..." and its last len - 3 characters; one that fits stays as
// it is. The path ending in BIN12 has 21 characters, so at 20 it keeps the last 17 and loses
// "C:\D". At a length of 3 only the dots are left.
const trimcase trimcases[] = {
    {"C:\\TRANSFER\\DATA\\MEASURE.BIN", 20, "...\\DATA\\MEASURE.BIN"},
    {"C:\\DATA\\MEASURE.BIN1", 20, "C:\\DATA\\MEASURE.BIN1"},
    {"C:\\DATA\\MEASURE.BIN12", 20, "...ATA\\MEASURE.BIN12"},
    {"short", 20, "short"},
    {"", 20, ""},
    {"abcdef", 3, "..."},
    {"abcdef", 4, "...f"},
    {"abcdef", 5, "...ef"},
    {"abcdef", 6, "abcdef"},
};

TEST(Trims, Table) {
    for (const trimcase& t : trimcases) {
        char s[200];
        std::strcpy(s, t.in);
        // Works in place, so the text is copied out of the literal into a buffer first.
        trims(s, t.len);
        EXPECT_STREQ(s, t.out) << t.in << " " << t.len;
        EXPECT_LE(std::strlen(s), (size_t)std::max(t.len, (int)std::strlen(t.in)));
    }
}

TEST(Trims, LongestField) {
    // 150 + 4 characters cut to 83 leave 3 dots, 76 times 'x' and "TAIL", which therefore starts
    // at 79.
    std::string in(150, 'x');
    in += "TAIL";
    char s[200];
    std::strcpy(s, in.c_str());
    trims(s, 83);
    EXPECT_EQ(std::strlen(s), 83u);
    EXPECT_EQ(std::string(s).substr(0, 3), "...");
    EXPECT_EQ(std::string(s).substr(79), "TAIL");
}

// ---- the critical-error handler ----

struct critcase {
    int code;
    const char* text;
    int b, ulc;
};

// Unlike the error box this one has a fixed width, so 36 wide at column (80 - 36) / 2 = 22 holds
// for each text.
const critcase crits[] = {
    {0, "Disk write protected", 36, 22},
    {2, "Disk drive not ready", 36, 22},
    {9, "Paper end on printer", 36, 22},
    {10, "Write error", 36, 22},
    {12, "Common error", 36, 22},
};

TEST_F(Boxes, HardwareErrorBox) {
    for (const critcase& c : crits) {
        snap.clear();
        std::vector<uint16_t> before = screen();
        snapat();
        // Neither 'x' nor Esc is an answer: the box has to swallow both and stay up until '2'.
        dbl_keyat(dbl_now() + 3, 'x');
        dbl_keyat(dbl_now() + 4, K_ESC);
        dbl_keyat(dbl_now() + 5, '2');
        EXPECT_EQ(criterr_isr(c.code), 1) << c.code;
        ASSERT_FALSE(snap.empty());
        int len = (int)std::strlen(c.text);
        EXPECT_EQ(snap[10 * 80 + c.ulc] & 0xFF, 0xC9);
        EXPECT_EQ(snap[18 * 80 + c.ulc + c.b - 1] & 0xFF, 0xBC) << "9 rows, " << c.b << " wide";
        // The box runs from row 10 to 18. Its 16 character title starts at 22 + (36 - 16) / 2 =
        // 32, and a text of 20 characters two rows below at 22 + 1 + (35 - 20) / 2 = 30.
        EXPECT_EQ(text(c.ulc + (c.b - 16) / 2, 10, 16), " HARDWARE ERROR ");
        EXPECT_EQ(text(c.ulc + 1 + (c.b - 1 - len) / 2, 12, len), c.text) << c.code;
        EXPECT_EQ(text(c.ulc + 5, 14, 18), "1  -  Ignore error");
        EXPECT_EQ(text(c.ulc + 5, 15, 22), "2  -  Repeat operation");
        EXPECT_EQ(text(c.ulc + 5, 16, 23), "3  -  break off RQ5TERM");
        EXPECT_EQ(attr(c.ulc + 5, 14), etext);
        EXPECT_EQ(screen(), before);
        expectcursor(33, 7);
        // Shows that the two wrong keys were read and dropped, not left over for the next reader.
        EXPECT_EQ(dbl_keysleft(), 0);
    }
}

TEST_F(Boxes, HardwareErrorAnswers) {
    dbl_key('1');
    // The result is one less than the key: '1' gives 0 to ignore, '2' gives 1 to repeat, and '3',
    // tested further down, gives 2 to break off.
    EXPECT_EQ(criterr_isr(0), 0);
    dbl_key('2');
    EXPECT_EQ(criterr_isr(0), 1);
}

TEST_F(Boxes, HardwareErrorCodesBeyondTheTable) {
    // One code just past the highest in crits, one far past it and one negative: none may be used
    // to pick a text from the table.
    for (int code : {13, 255, -1}) {
        snap.clear();
        snapat();
        dbl_keyat(dbl_now() + 5, '1');
        EXPECT_EQ(criterr_isr(code), 0);
        ASSERT_FALSE(snap.empty());
        EXPECT_EQ(text(22 + 1 + (35 - 12) / 2, 12, 12), "Device error") << code;
    }
}

TEST_F(Boxes, HardwareErrorKeepsTheDialogWindow) {
    // A device error can strike while a dialog holds the shared window w. The box must leave w
    // open and its contents on the screen, or the dialog would go on in a window that is gone.
    makewnd(w, 5, 5, 12, 70, " Dialog ", wframe, wtext);
    scrstr(10, 11, "dialog text");
    std::vector<uint16_t> dialog = screen();
    dbl_key('1');
    criterr_isr(2);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(screen(), dialog);
    delwnd(w);
}

TEST_F(Boxes, HardwareErrorBreakOffShutsDown) {
    dbl_key('3');
    EXPECT_EQ(criterr_isr(2), 2);
    // Bit 0 of the modem control register is DTR.
    EXPECT_EQ(dbl_line(0).mcr & 0x01, 0) << "DTR dropped";
    EXPECT_EQ(pc_vram[0], 0x0720) << "screen cleared";
}

TEST_F(Boxes, HardwareErrorOnAStopBreaksOff) {
    // The stop is raised before the call and no key is scheduled, so the box must choose to break
    // off by itself instead of waiting for an answer.
    dbl_stop();
    EXPECT_EQ(criterr_isr(10), 2);
    EXPECT_EQ(dbl_keysleft(), 0);
    EXPECT_EQ(dbl_line(0).mcr & 0x01, 0);
}

// ---- device errors on the usage log, through the file wrappers ----

class UsageLog : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dbl_tmpdir("msgbox");
        log = (dir / "Usage.Log").string();
        dbl_reset();
        init(0);
        v24setintr(port);
        term.reset();
        // The log is opened and dsave set by hand, in place of the dialog that asks for its name.
        savfp = pc_fopen(log.c_str(), "a+b");
        ASSERT_TRUE(savfp);
        dsave = 1;
    }
    void TearDown() override {
        // Takes back failures that are still armed, so that they hit neither the closing of the
        // log in finish() nor a later test.
        dos_inject(0, 0);
        finish();
        std::filesystem::remove_all(dir);
    }
    // Reads through a stream of its own and so sees only what has reached the file, not what the
    // program still holds in a buffer.
    std::string content() {
        std::ifstream f(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir;
    std::string log;
};

// The write of the first received byte fails with a device error: the
// HARDWARE ERROR box comes up, and the key answers it.
struct logcase {
    int err;            // errno of the failure
    int failures;       // how many file operations fail in a row
    int key;
    const char* boxtext;
    const char* logged;
    bool ends;          // the program is ended from the box
};

// The log starts as "old", then 'A' and 'B' arrive, and the write of 'A' fails. '2' writes it
// again and gives "oldAB", '1' gives it up and gives "oldB", and '3' ends the program before 'B'
// comes.
const logcase logcases[] = {
    {EIO, 1, '2', "Write error", "oldAB", false},
    {EIO, 1, '1', "Write error", "oldB", false},
    {EROFS, 1, '2', "Disk write protected", "oldAB", false},
    {ENXIO, 1, '2', "Disk drive not ready", "oldAB", false},
    {EIO, 1, '3', "Write error", "old", true},
    // The disk stays broken while the program shuts down: no second box.
    {EIO, 2, '3', "Write error", "old", true},
};

TEST_F(UsageLog, DeviceErrorsReachTheBox) {
    for (const logcase& c : logcases) {
        std::string name = c.boxtext + std::to_string(c.key);
        {
            // The inner block closes this stream, so "old" is in the file before the log is opened
            // for appending.
            std::ofstream f(log, std::ios::binary | std::ios::trunc);
            f << "old";
        }
        dbl_reset();
        init(0);
        v24setintr(port);
        term.reset();
        savfp = pc_fopen(log.c_str(), "a+b");
        ASSERT_TRUE(savfp);
        dsave = 1;
        bool armed = false;
        int boxes = 0;
        std::string shown;
        dbl_onwait([&] {
            // Armed at the first wait inside mainloop(), when the log is already open and 'A' is
            // not yet due, so the failure meets the write of that byte.
            if (!armed) {
                dos_inject(c.err, c.failures);
                armed = true;
            }
            // One box stays up over many waits but counts once: boxes rises only when shown is
            // empty, and shown is emptied only at a wait where no box is on row 10.
            if (dbl_row(10).find(" HARDWARE ERROR ") != std::string::npos) {
                if (shown.empty()) boxes++;
                shown = dbl_row(12);
            } else {
                shown.clear();
            }
        });
        dbl_rxat(port, 10, "A");
        dbl_rxat(port, 50, "B");
        // The answer lies between 'A' at 10 and 'B' at 50, so 'B' arrives after the box has been
        // answered.
        dbl_keyat(30, c.key);
        dbl_keyat(100, K_ALTX);
        if (c.ends) {
            // On the doubles the end of the program is an exception, so in these cases mainloop()
            // does not return.
            EXPECT_THROW(mainloop(), dbl_terminated) << name;
            EXPECT_EQ(dsave, 0) << name << ": the log was closed";
            EXPECT_EQ(dbl_line(0).mcr & 0x01, 0) << name << ": shut down";
        } else {
            mainloop();
            EXPECT_EQ(dsave, 1) << name;
        }
        EXPECT_EQ(boxes, 1) << name;
        // The callback refers to locals of this round and must be gone before they are.
        dbl_onwait(nullptr);
        EXPECT_EQ(content(), c.logged) << name;
        finish();
    }
}

// The file-size limit, met as a full disk is: the bytes the disk took stay
// in the log, the log is closed with a word and the status row says so,
// and what comes next still shows on the screen.
TEST_F(UsageLog, AFullDiskClosesTheLog) {
    std::string sent;
    // Numbered lines make every stretch of the text different, so the comparison with the first
    // 1000 bytes would notice lost or repeated ones.
    for (int i = 0; sent.size() < 3000; i++) sent += "line " + std::to_string(i) + " of the received text\r\n";
    struct rlimit was, lim;
    getrlimit(RLIMIT_FSIZE, &was);
    lim = was;
    // Only the soft limit is lowered; with the hard limit kept, the old value can be set again.
    lim.rlim_cur = 1000;
    // SIGXFSZ would end the test process by default. With the signal ignored, a write that crosses
    // the limit stores what fits and the next one fails with "File too large".
    auto sig = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string box, row;
    dbl_onwait([&] {
        if (box.empty() && dbl_row(10).find(" ERROR ") != std::string::npos) {
            box = dbl_row(12);
            row = dbl_row(24);   // under the box, before Esc
        }
    });
    dbl_rxat(port, 10, sent);
    dbl_keyat(200, K_ESC);
    dbl_rxat(port, 300, "after");
    dbl_keyat(400, K_ALTX);
    mainloop();
    // Limit and signal hold for the whole process, so both are put back before anything else
    // writes a file.
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, sig);
    dbl_onwait(nullptr);
    EXPECT_NE(box.find("Usage Log closed: File too large"), std::string::npos) << box;
    EXPECT_EQ(dsave, 0);
    EXPECT_EQ(savfp, nullptr);
    // The log's place on the status row must be blank already while the box is up, so the log is
    // closed before the message is shown.
    EXPECT_EQ(row.substr(46, 12), std::string(12, ' ')) << row;
    EXPECT_EQ(content(), sent.substr(0, 1000));
    std::string screen;
    for (int r = 0; r < 24; r++) screen += dbl_row(r);
    EXPECT_NE(screen.find("after"), std::string::npos) << "the terminal runs on";
}

// Every idle pass of the main loop flushes the log: what was shown is on
// the disk while the program runs on.
TEST_F(UsageLog, FlushedWhileTheProgramRuns) {
    std::string ondisk;
    dbl_onwait([&] {
        // Read at 60 or later, after the text came at 10 and before Alt-X at 100, so closing the
        // log at the end cannot be what brought it to the disk.
        if (dbl_now() >= 60 && ondisk.empty()) ondisk = content();
    });
    dbl_rxat(port, 10, "received\r\n");
    dbl_keyat(100, K_ALTX);
    mainloop();
    EXPECT_EQ(ondisk, "received\r\n");
    finish();
}

}  // namespace

// Names both ways: typed CP437 to UTF-8, and UTF-8 to what the screen
// shows, CP437 or a look-alike; bytes that are no UTF-8 stay as they are.
TEST(Names, BetweenScreenAndFileSystem) {
    // Literals are split where a hex escape is followed by a letter such as 'e', which the
    // compiler would otherwise read as one more hex digit.
    struct {
        const char *cp437, *utf8;
    } typed[] = {
        {"plain.bin", "plain.bin"},
        {"\x90t\x82.bin", "\xc3\x89t\xc3\xa9.bin"},                    // Été.bin
        {"Gr\x81\xe1" "e.txt", "Gr\xc3\xbc\xc3\x9f" "e.txt"},          // Grüße.txt
        {"\xb0\xdb\xe0\xe3", "\xe2\x96\x91\xe2\x96\x88\xce\xb1\xcf\x80"},   // CP437 only: ░█απ
    };
    for (auto& c : typed) {
        char out[181];
        nameutf8(c.cp437, out, sizeof out);
        EXPECT_STREQ(out, c.utf8);
        char back[64];
        // These names must survive the way there and back unchanged; the table below goes one way
        // only, since a look-alike cannot be turned back.
        namecp437(out, back, sizeof back);
        EXPECT_STREQ(back, c.cp437) << "shown as typed";
    }
    struct {
        const char *utf8, *shown;
    } shown[] = {
        {"\xc5\x81\xc3\xb3" "d\xc5\xba.txt", "L\xa2" "dz.txt"},   // Łódź: look-alikes, and ó from CP437
        {"\xc3\x95" "x", "Ox"},                                   // Õ
        {"\xe6\x97\xa5.bin", "?.bin"},                            // a character with no look-alike
        {"\xe9t\xe9", "\xe9t\xe9"},                               // Latin-1 bytes, no UTF-8
    };
    for (auto& c : shown) {
        char out[64];
        namecp437(c.utf8, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.utf8;
    }
    // Three É take 6 bytes and the terminator a seventh. With 6 there is room for two and one
    // spare byte, which must stay unused instead of taking half of the third.
    char cut[6];
    nameutf8("\x90\x90\x90", cut, sizeof cut);
    EXPECT_STREQ(cut, "\xc3\x89\xc3\x89") << "cut between characters";
}

// Names of the file system in the cells of the screen: as themselves in VT
// mode, a wide character in two cells, as CP437 look-alikes in ANSI mode;
// cut at the front to the cells given, never into half a character.
TEST(Names, OnTheScreen) {
    // For 日本語日本語.txt in 9 cells, 3 dots, 語 with 2 and ".txt" with 4 fill it exactly. In 10 cells
    // another wide character would need 2 where 1 is left, so a fourth dot fills the gap. In ANSI
    // mode each of them is a '?' of one cell, so two fit.
    struct {
        const char* name;
        int vt, cols;
        const char* shown;   // the row from the name on
        int cells;
    } cases[] = {
        {"\xc3\x89t\xc3\xa9.bin", 1, 40, "\xc3\x89t\xc3\xa9.bin", 7},                 // Été.bin
        {"\xc3\x89t\xc3\xa9.bin", 0, 40, "\xc3\x89t\xc3\xa9.bin", 7},
        {"\xc5\x81\xc3\xb3" "d\xc5\xba", 1, 40, "\xc5\x81\xc3\xb3" "d\xc5\xba", 4},   // Łódź
        {"\xc5\x81\xc3\xb3" "d\xc5\xba", 0, 40, "L\xc3\xb3" "dz", 4},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 1, 40, "\xe6\x97\xa5\xe6\x9c\xac.txt", 8},  // 日本.txt
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 0, 40, "??.txt", 6},
        {"e\xcc\x81t\xc3\xa9", 1, 40, "e\xcc\x81t\xc3\xa9", 3},                     // a combining mark
        {"e\xcc\x81t\xc3\xa9", 0, 40, "et\xc3\xa9", 3},                             // its letter alone
        {"\xf0\x9f\x98\x80!", 1, 40, "\xf0\x9f\x98\x80!", 3},                       // beyond the BMP, wide
        {"a\x1b[2J", 1, 40, "a\xe2\x86\x90[2J", 5},                                 // ESC as its glyph
        {"a\xc2\x9b" "2J", 1, 40, "a?2J", 4},                                       // C1 CSI
        {"\xe9t\xe9", 1, 40, "\xce\x98t\xce\x98", 3},                               // no UTF-8: the bytes
        {"\xe9t\xe9", 0, 40, "\xce\x98t\xce\x98", 3},
        // 日本語日本語.txt, 16 cells
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", 1, 9,
         "...\xe8\xaa\x9e.txt", 9},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", 1, 10,
         "....\xe8\xaa\x9e.txt", 10},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", 0, 9, "...??.txt", 9},
    };
    // vtmode is a global of the program and is put back after the loop.
    int was = vtmode;
    for (auto& c : cases) {
        dbl_reset();
        cls(0x07);
        vtmode = c.vt;
        // The result is the number of cells used, which differs from the bytes of the name and,
        // with wide or combining characters, from the number of characters too.
        EXPECT_EQ(scrname(5, 3, c.name, c.cols), c.cells) << c.shown;
        EXPECT_EQ(dbl_winrow(3), std::string(5, ' ') + c.shown) << c.vt;
        EXPECT_EQ(dbl_attr(5, 3), 0x07) << c.shown;
    }
    vtmode = was;
}
