// The command keys, the help window and the shell.
//
// The dialogs that the keys call are recorders here (the table of dialogs
// is swapped), so that a key wired to the wrong dialog, or the wrong
// argument, shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

// Feeds keys to proccmd, to the help menu and to the whole program, and checks what each one did:
// the dialog called, the switch flipped, the text drawn or the line register changed. Dialog keys
// end in recorders that append to calls, so a test clears that list before it looks for one key's
// effect. Where a key opens something that waits, the closing key is queued by tick before the
// blocking call, and a dbl_onwait hook or a timed event reads the screen meanwhile.
int rq5main(int argc, char** argv);

namespace {
// Each call is kept as text with its argument, such as upload(1), so one string comparison checks
// both the dialog and what it was given.
std::vector<std::string> calls;
void called(const std::string& s) { calls.push_back(s); }

// Recorders in the dialogs' place.
const dialogs recorders = {
    [](int wh) { called("dial(" + std::to_string(wh) + ")"); },
    [] { called("dsc()"); },
    [](const char* s) { called(std::string("modemcmd(") + s + ")"); },
    [](int rq5) { called("upload(" + std::to_string(rq5) + ")"); },
    [](int rq5) { called("download(" + std::to_string(rq5) + ")"); },
    [] { called("setparams()"); },
    [] { called("showdir()"); },
    [] { called("ch_dir()"); },
    [] { called("ch_drive()"); },
};
// Puts the recorders in place for its lifetime.
struct recording {
    // Copied before the constructor's body swaps the table. The destructor puts it back even when
    // a failed ASSERT leaves the test early.
    dialogs real = dialog;
    recording() { dialog = recorders; }
    ~recording() { dialog = real; }
};

// 2000 cells are 80 columns by 25 rows. A cell holds character and attribute together, so
// comparing two copies also finds a changed colour.
std::vector<uint16_t> screen() { return std::vector<uint16_t>(pc_vram, pc_vram + 2000); }

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        term.reset();
        calls.clear();
        showtime();
        showmdmstat();
    }
    void TearDown() override { finish(); }
    recording rec;
    // Runs one key through the dispatcher; returns what is left of it.
    int run(int key) {
        int c = key;
        statflag = 0;
        proccmd(&c);
        return c;
    }
};

struct dialogcase {
    int key;
    const char* call;
};

// Some pairs differ only in the argument: Alt-S gives upload(0) and PgUp upload(1), Alt-D dial(0)
// and Alt-Q dial(1).
const dialogcase dialogkeys[] = {
    {K_ALTQ, "dial(1)"},     {K_ALTR, "download(0)"}, {K_ALTY, "ch_dir()"},
    {K_ALTI, "showdir()"},   {K_ALTP, "setparams()"}, {K_ALTA, "modemcmd(ATA)"},
    {K_ALTS, "upload(0)"},   {K_ALTD, "dial(0)"},     {K_ALTH, "dsc()"},
    {K_ALTV, "ch_drive()"},  {K_PGUP, "upload(1)"},   {K_PGDN, "download(1)"},
};

TEST_F(Commands, EachDialogKeyCallsItsDialog) {
    for (const dialogcase& d : dialogkeys) {
        calls.clear();
        EXPECT_EQ(run(d.key), 0) << d.call;
        EXPECT_EQ(statflag, 1) << d.call;
        // This has to stop the test on a mismatch, because calls[0] of an empty list is undefined.
        ASSERT_EQ(calls.size(), 1u) << d.call;
        EXPECT_EQ(calls[0], d.call);
    }
    EXPECT_EQ(dbl_tx(port), "") << "command keys are not sent";
}

// The switches: each key toggles its own switch and no other.
struct switchcase {
    int key;
    int* sw;
    const char* name;
};

TEST_F(Commands, EachSwitchKeyTogglesItsSwitch) {
    // dsave has no entry in sws, since its key asks for a file name first. It is listed here to
    // show that the other keys leave it at 0.
    int* all[] = {&echo, &autolf, &dialmode, &hardcpy, &dsave};
    const switchcase sws[] = {
        {K_ALTE, &echo, "echo"},
        {K_ALTL, &autolf, "autolf"},
        {K_ALTT, &dialmode, "dialmode"},
        {K_ALTZ, &hardcpy, "hardcpy"},
    };
    for (const switchcase& s : sws) {
        // Two presses for each key: after the first the switch must be 1 (round 1), after the
        // second 0 (round 0). The next switch thus starts with all five at 0.
        for (int round = 1; round >= 0; round--) {
            EXPECT_EQ(run(s.key), 0);
            EXPECT_EQ(statflag, 1);
            for (int* v : all) EXPECT_EQ(*v, v == s.sw ? round : 0) << s.name;
        }
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Commands, SwitchesShowOnTheStatusRow) {
    const struct {
        int key;
        int col;
        const char* text;
    } sws[] = {{K_ALTE, 28, "Echo"}, {K_ALTL, 36, "AutoLF"}, {K_ALTZ, 59, "Print"}};
    for (const auto& s : sws) {
        std::string len(std::string(s.text).size(), ' ');
        run(s.key);
        showmdmstat();
        EXPECT_EQ(dbl_row(24).substr(s.col, len.size()), s.text);
        run(s.key);
        showmdmstat();
        EXPECT_EQ(dbl_row(24).substr(s.col, len.size()), len);
    }
}

TEST_F(Commands, OtherCodesComeBack) {
    for (int key : {(int)'a', 13, 27, (int)K_F1, (int)K_HOME, (int)K_INS, 255, 306}) {
        EXPECT_EQ(run(key), key);
        EXPECT_EQ(statflag, 0) << key;
    }
    // For 0 the return value cannot tell a used key from an ignored one, so the empty list of
    // calls below is what counts.
    EXPECT_EQ(run(0), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Commands, AnyKeyClosesAWindowLeftOpen) {
    // Taken before the window is drawn, so the comparison at the end shows that closing it puts
    // back the covered cells, attributes included.
    std::vector<uint16_t> before = screen();
    x = 12, y = 4;
    makewnd(w, 10, 5, 6, 30, " Left ", wframe, wtext);
    int c = 0;
    proccmd(&c);
    EXPECT_TRUE(w->visible) << "0 is no key";
    // Closing the window does not use up the key: it still comes back to the caller.
    EXPECT_EQ(run('a'), 'a');
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(screen(), before);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 12);
    EXPECT_EQ(cy, 4);
}

TEST_F(Commands, ExitAndClear) {
    scrstr(0, 5, "text");
    x = 7, y = 5;
    EXPECT_EQ(run(K_ALTC), 0);
    EXPECT_EQ(dbl_row(5), std::string(80, ' '));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(run(K_ALTX), 0);
    EXPECT_EQ(done, 1);
}

// The error boxes of the commands: shown while the test waits, closed by Esc.
class CommandBoxes : public Commands {
protected:
    // Returns the message row of the error box that the key brings up, or an empty string if none
    // appears. run() does not return while the box is open, so the hook looks at the screen during
    // the wait: " ERROR " in the frame on row 10 means that the message is on row 12. The first
    // sighting is kept, and the Esc queued 5 ticks ahead closes the box.
    std::string boxrow(int key) {
        std::string row;
        dbl_onwait([&] {
            if (row.empty() && dbl_row(10).find(" ERROR ") != std::string::npos) row = dbl_row(12);
        });
        dbl_keyat(dbl_now() + 5, K_ESC);
        EXPECT_EQ(run(key), 0);
        // The hook refers to the local row, so it must be gone before this function returns.
        dbl_onwait(nullptr);
        return row;
    }
};

TEST_F(CommandBoxes, AnswerWithTheCarrierOn) {
    // 0x80 is the carrier detect bit of the UART's modem status register.
    dbl_msr(port, 0x80);
    EXPECT_NE(boxrow(K_ALTA).find("Existing connection must be aborted first"), std::string::npos);
    EXPECT_TRUE(calls.empty()) << "no ATA";
    dbl_msr(port, 0);
    run(K_ALTA);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "modemcmd(ATA)");
}

TEST_F(CommandBoxes, PrinterNotReady) {
    // None of these may switch the printer on. 0x80 has one of the two bits of the accepted 0x90,
    // and that is not enough.
    for (int status : {0x00, 0x30, 0x20, 0x80}) {
        dbl_prnstatus(status);
        EXPECT_NE(boxrow(K_ALTZ).find("Printer not ready"), std::string::npos) << status;
        EXPECT_EQ(hardcpy, 0) << status;
    }
    dbl_prnstatus(0x90);
    run(K_ALTZ);
    EXPECT_EQ(hardcpy, 1);
    dbl_prnstatus(0x00);
    run(K_ALTZ);
    EXPECT_EQ(hardcpy, 0) << "switching off asks nothing";
}

// ---- the shell ----

TEST_F(CommandBoxes, ShellAndBack) {
    // With text in every row, a screen that was merely cleared after the shell cannot pass for a
    // restored one.
    for (int r = 0; r < 24; r++) scrstr(0, r, "screen before the shell");
    x = 10, y = 3;
    cursor(x, y);
    std::vector<uint16_t> before = screen();
    std::vector<uint16_t> during;
    // The hint goes to standard output and not into the screen memory, so it has to be caught
    // there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(K_ALTO), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Return to RQ5TERM with 'EXIT'\n");
    EXPECT_EQ(dbl_shells(), 1);
    EXPECT_EQ(dbl_shellcmd(), "");
    EXPECT_EQ(screen(), before);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 10);
    EXPECT_EQ(cy, 3);
}

TEST_F(CommandBoxes, ShellThatFails) {
    // 127 is the status by which a POSIX shell reports a command that it could not find.
    dbl_shellresult(127);
    testing::internal::CaptureStdout();
    EXPECT_NE(boxrow(K_ALTO).find("COMMAND.COM not found"), std::string::npos);
    testing::internal::GetCapturedStdout();
}

TEST_F(Commands, SyscallWithACommandLine) {
    // A status other than 127 is handed through as the result. With a command given, the EXIT hint
    // is not printed either.
    dbl_shellresult(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(syscall("ls -l"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dbl_shellcmd(), "ls -l");
}

// ---- the usage log ----

class Log : public CommandBoxes {
protected:
    void SetUp() override {
        CommandBoxes::SetUp();
        dir = dbl_tmpdir("commands");
    }
    void TearDown() override {
        CommandBoxes::TearDown();
        std::filesystem::remove_all(dir);
    }
    // A file that does not exist reads as an empty string, so the comparison fails instead of
    // throwing. Binary mode keeps each byte as it was written.
    std::string content(const std::string& name) {
        std::ifstream f(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir;
};

TEST_F(Log, EscOrEmptyLeavesItOff) {
    dbl_key(K_ESC);
    run(K_ALTU);
    EXPECT_EQ(dsave, 0);
    dbl_keys("\r");
    run(K_ALTU);
    EXPECT_EQ(dsave, 0);
    showmdmstat();
    EXPECT_EQ(dbl_row(24).substr(46, 12), std::string(12, ' '));
}

// A log that cannot be opened says why; a pipe or a device is not opened
// at all, since its open would wait for the other end.
TEST_F(Log, AFileThatCannotBeOpened) {
    std::filesystem::create_directory(dir / "Sub");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct {
        std::string name;
        int inject;   // errno of an open that fails, 0 none
        const char* says;
    } cases[] = {
        {(dir / "no" / "such" / "dir.log").string(), 0, "Subdirectory not exist"},
        {(dir / "pipe").string(), 0, "Usage Log not opened: not a regular file"},
        {(dir / "Sub").string(), 0, "Usage Log not opened: not a regular file"},
        {"/dev/null", 0, "Usage Log not opened: not a regular file"},
        {(dir / "denied.log").string(), EACCES, "Usage Log not opened: Permission denied"},
    };
    for (auto& c : cases) {
        dbl_keys(c.name + "\r");
        // Only the case with an errno gets a count of 1; the others meet the real file system.
        // Injecting EACCES makes the result independent of the user, as root is not held back by
        // permission bits.
        dos_inject(c.inject, c.inject ? 1 : 0);
        std::string row = boxrow(K_ALTU);
        EXPECT_EQ(dsave, 0) << c.name;
        EXPECT_EQ(savfp, nullptr) << c.name;
        EXPECT_NE(row.find(c.says), std::string::npos) << c.name << ": " << row;
    }
    // The refused pipe must also still be there as a pipe, not replaced by a log file.
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
}

// Received text is appended after the old content, exactly the bytes the
// writer let through; the name keeps its case.
TEST_F(Log, AppendsWhatTheWriterLetThrough) {
    {
        std::ofstream f(dir / "Old.Log", std::ios::binary);
        f << "before\n";
    }
    dbl_keys((dir / "Old.Log").string() + "\r");
    run(K_ALTU);
    ASSERT_EQ(dsave, 1);
    showmdmstat();
    EXPECT_EQ(dbl_row(24).substr(46, 12), "Usage Log on");
    dbl_rxat(port, dbl_now() + 5, std::string("one\r\n\x07two\x08\x00\x0cthree\x1bXz\n", 21));
    dbl_keyat(dbl_now() + 100, K_ALTU);
    dbl_keyat(dbl_now() + 110, K_ALTX);
    mainloop();
    EXPECT_EQ(dsave, 0);
    EXPECT_EQ(content("Old.Log"), "before\none\r\ntwothreez\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "OLD.LOG"));
}

// ---- the help window ----

// The help window as it is while it waits for its key.
std::vector<std::string> helpshown(int key) {
    // Collects the 25 screen rows at the first wait inside menu(), when the window is already
    // drawn. Later waits find rows filled and leave it alone. The key queued 5 ticks ahead lets
    // menu() return.
    std::vector<std::string> rows;
    dbl_onwait([&] {
        if (rows.empty())
            for (int r = 0; r < 25; r++) rows.push_back(dbl_row(r));
    });
    dbl_keyat(dbl_now() + 5, key);
    menu();
    dbl_onwait(nullptr);
    return rows;
}

// Both pages of the help window, as they are while each waits for its key.
std::string helppages() {
    std::string all;
    for (const std::string& r : helpshown(K_ESC)) all += r + "\n";
    dbl_keyat(dbl_now() + 2, K_F1);
    dbl_at(dbl_now() + 4, [&] {
        for (int r = 0; r < 25; r++) all += dbl_row(r) + "\n";
    });
    dbl_keyat(dbl_now() + 6, K_ESC);
    menu();
    return all;
}

TEST_F(Commands, HelpWindowFrame) {
    std::vector<std::string> rows = helpshown(K_ESC);
    ASSERT_EQ(rows.size(), 25u);
    // Column 4, row 2, 19 rows, 68 columns.
    EXPECT_EQ(rows[2].substr(4, 68),
              "\xC9" + std::string(26, '\xCD') + " Help RQ5TERM " + std::string(26, '\xCD') + "\xBB");
    EXPECT_EQ(rows[20].substr(4, 68), "\xC8" + std::string(21, '\xCD') + " F1: more keys (page 2) " +
                                          std::string(21, '\xCD') + "\xBC");
    for (int r = 3; r < 20; r++) {
        EXPECT_EQ(rows[r][4], '\xBA') << "row " << r;
        EXPECT_EQ(rows[r][4 + 67], '\xBA') << "row " << r;
    }
}

// Every Alt-letter runs a command; each is named on one of the pages, so
// that nothing can be found only by trying.
TEST_F(Commands, HelpNamesEveryAltLetter) {
    std::string all = helppages();
    for (char k = 'A'; k <= 'Z'; k++)
        EXPECT_NE(all.find(std::string("Alt-") + k + ":"), std::string::npos) << "Alt-" << k;
    EXPECT_NE(all.find("PgUp:"), std::string::npos);
    EXPECT_NE(all.find("PgDn:"), std::string::npos);
}

// The first page names the keys of the line and the views too, and says
// where the rest are.
TEST_F(Commands, HelpFirstPageNamesTheCommonKeys) {
    std::string page;
    for (const std::string& r : helpshown(K_ESC)) page += r + "\n";
    for (const char* k : {"Alt-B:", "Alt-N:", "Alt-F:", "Alt-W:", "Alt-G:", "Alt-X:", "Alt-P:", "F1: more keys"})
        EXPECT_NE(page.find(k), std::string::npos) << k;
}

struct helpswitch {
    int* sw;
    int row, col;      // of the word, in the window
    const char* on;
    const char* off;
};

TEST_F(Commands, HelpWindowSwitchWords) {
    // "on " carries a blank to be as long as "off", so that a leftover last letter would be
    // noticed.
    const helpswitch sws[] = {
        {&echo, 9, 48, "on ", "off"},
        {&autolf, 10, 57, "on ", "off"},
        {&dsave, 11, 53, "on ", "off"},
        {&hardcpy, 12, 51, "on ", "off"},
        {&dialmode, 14, 43, "Puls dial", "Tone dial"},
    };
    for (const helpswitch& s : sws) {
        for (int v = 0; v < 2; v++) {
            *s.sw = v;
            std::vector<std::string> rows = helpshown(K_ESC);
            const char* want = v ? s.on : s.off;
            EXPECT_EQ(rows[2 + s.row].substr(4 + s.col, std::strlen(want)), want)
                << "row " << s.row << " value " << v;
            // Each switch is set back to 0 after its turn, so the other four are 0 here and must
            // show their off words even while this one is on.
            for (const helpswitch& o : sws) {
                if (o.sw == s.sw) continue;
                EXPECT_EQ(rows[2 + o.row].substr(4 + o.col, std::strlen(o.off)), o.off)
                    << "row " << o.row << " follows its own switch";
            }
        }
        *s.sw = 0;
    }
}

TEST_F(Commands, AltTSwitchesTheHelpText) {
    run(K_ALTT);
    EXPECT_EQ(helpshown(K_ESC)[2 + 14].substr(4 + 43, 9), "Puls dial");
    run(K_ALTT);
    EXPECT_EQ(helpshown(K_ESC)[2 + 14].substr(4 + 43, 9), "Tone dial");
}

TEST_F(Commands, HelpKeepsTheClockRunning) {
    dbl_settime(8, 0);
    showtime();
    dbl_keyat(dbl_now() + 1200, K_ESC);
    menu();
    EXPECT_EQ(dbl_row(24).substr(65, 5), "08:01");
}

// The help window in the running program: it closes on the next key, which
// runs as a command or goes nowhere.
struct helpkeycase {
    std::vector<int> keys;    // after Alt-H
    const char* sent;
    int echo;
    const char* call;
};

// A lone 'q' closes the window and is not sent. In {Alt-E, 'q'} it is Alt-E that closes the window
// and runs, so the q after it is ordinary typing and goes out on the line.
const helpkeycase helpkeys[] = {
    {{K_ESC}, "", 0, ""},
    {{'q'}, "", 0, ""},
    {{K_ALTE}, "", 1, ""},
    {{K_ALTE, 'q'}, "q", 1, ""},
    {{K_ALTH}, "", 0, "dsc()"},
    {{K_ALTR}, "", 0, "download(0)"},
};

TEST(HelpRun, TheKeyAfterHelp) {
    recording rec;
    for (const helpkeycase& h : helpkeys) {
        dbl_reset();
        calls.clear();
        uint64_t t = 200;
        dbl_keyat(t++, K_ALTH);
        for (int k : h.keys) dbl_keyat(t++, k);
        dbl_keyat(t + 50, K_ALTX);
        bool open = false, closed = false;
        dbl_onwait([&] {
            bool up = dbl_row(2).find(" Help RQ5TERM ") != std::string::npos;
            if (up) open = true;
            if (open && !up) closed = true;
        });
        std::vector<char*> argv{(char*)"rq5term", nullptr};
        ASSERT_EQ(rq5main(1, argv.data()), 0);
        EXPECT_TRUE(open);
        EXPECT_TRUE(closed) << "the window went away";
        EXPECT_EQ(dbl_tx(0), h.sent);
        EXPECT_EQ(echo, h.echo);
        EXPECT_EQ(calls.empty() ? "" : calls[0], std::string(h.call));
        EXPECT_LE(calls.size(), 1u);
        echo = 0;
    }
}

// The help window says what its keys do in the emulation it opens in, and
// they do it there: PgUp and PgDn are the far end's in VT mode, and with a
// prefix in VT mode a command is the prefix and its letter.
struct helpmodecase {
    std::vector<const char*> args;
    std::vector<const char*> shown, notshown;   // on the first page
    int key;                                   // after Alt-H
    const char* call;
};

const helpmodecase helpmodes[] = {
    {{}, {"PgUp:  Send File to RQ5", "PgDn:  Receive File from RQ5", "Alt-X: End"}, {"far end"}, K_PGUP,
     "upload(1)"},
    {{}, {}, {}, K_PGDN, "download(1)"},
    {{"--emulation", "vt"}, {"PgUp:  Page Up (far end)", "PgDn:  Page Down (far end)", "Alt-X: End"},
     {"RQ5 ", "^"}, K_PGUP, ""},
    {{"--emulation", "vt"}, {}, {}, K_PGDN, ""},
    {{"--emulation", "vt"}, {}, {}, K_ALTS, "upload(0)"},
    {{"--emulation", "vt", "--prefix", "^T"},
     {"^T-X: ^T, then X; the Alt keys go to the far end", "^T-X: End", "^T-D: Auto Dial", "^T-E: Echo off",
      "PgUp:  Page Up"},
     {"Alt-"}, K_ALTR, "download(0)"},
    {{"--prefix", "^T"}, {"Alt-X: End", "PgUp:  Send File"}, {"^T"}, K_PGUP, "upload(1)"},
};

TEST(HelpRun, TheHelpOfEachEmulation) {
    recording rec;
    for (const helpmodecase& h : helpmodes) {
        std::string what = "args";
        for (const char* a : h.args) what += std::string(" ") + a;
        SCOPED_TRACE(what + ", key " + std::to_string(h.key));
        dbl_reset();
        calls.clear();
        dbl_at(200, [] { dbl_stroke(35u << 8 | pc_keycmd); });   // Alt-H
        dbl_keyat(210, h.key);
        dbl_at(260, [] { dbl_stroke(45u << 8 | pc_keycmd); });   // Alt-X (as the prefix makes them)
        std::string page;
        dbl_onwait([&] {
            if (page.empty() && dbl_row(2).find(" Help RQ5TERM ") != std::string::npos)
                for (int r = 2; r < 21; r++) page += dbl_row(r).substr(4, 68) + "\n";
        });
        done = 0;
        online = 0;
        std::vector<char*> argv{(char*)"rq5term"};
        for (const char* a : h.args) argv.push_back((char*)a);
        argv.push_back(nullptr);
        ASSERT_EQ(rq5main((int)argv.size() - 1, argv.data()), 0);
        dbl_onwait(nullptr);
        ASSERT_FALSE(page.empty());
        for (const char* t : h.shown) EXPECT_NE(page.find(t), std::string::npos) << t << "\n" << page;
        for (const char* t : h.notshown) EXPECT_EQ(page.find(t), std::string::npos) << t << "\n" << page;
        EXPECT_EQ(calls.empty() ? "" : calls[0], std::string(h.call));
        EXPECT_EQ(dbl_tx(0), "") << "the key after the help goes nowhere";
    }
}

// ---- line control keys ----

// Break, DTR and RTS reach the device: the break as the line-control bit
// for about 250 ms, the control lines as they are switched.
TEST_F(Commands, LineControlKeysReachTheDevice) {
    std::vector<std::pair<uint64_t, int>> lcrs;
    uint64_t t0 = dbl_now();
    // Reads the break bit, 0x40 of the line control register, during the waits, because it is off
    // again by the time run() returns.
    dbl_onwait([&] { lcrs.push_back({dbl_now() - t0, dbl_line(0).lcr & 0x40}); });
    run(K_ALTB);
    dbl_onwait(nullptr);
    ASSERT_FALSE(lcrs.empty());
    EXPECT_EQ(lcrs.front().second, 0x40) << "break on while the program waits";
    EXPECT_EQ(dbl_now() - t0, 5u) << "5 ticks, about 250 ms";
    EXPECT_EQ(dbl_line(0).lcr & 0x40, 0) << "and off again";
    // 0x03 means 8 data bits, no parity and one stop bit: the break must leave the character
    // format as it was.
    EXPECT_EQ(dbl_line(0).lcr, 0x03);

    ASSERT_EQ(dbl_line(0).mcr, 0x03);
    const struct {
        // The register starts at 0x03 with DTR as bit 0x01 and RTS as bit 0x02. Alt-J flips the
        // first and Alt-K the second: 0x03, 0x02, 0x00, 0x01 and back to 0x03.
        int key, mcr;
    } steps[] = {{K_ALTJ, 0x02}, {K_ALTK, 0x00}, {K_ALTJ, 0x01}, {K_ALTK, 0x03}};
    for (auto& st : steps) {
        EXPECT_EQ(run(st.key), 0);
        EXPECT_EQ(dbl_line(0).mcr, st.mcr) << st.key;
    }
}

// The lines window shows the modem status as it changes, and Alt-J in it
// switches DTR.
TEST_F(Commands, ModemLinesWindowIsLive) {
    std::vector<std::string> rows;
    // 0x10 is CTS. Everything below is scheduled before Alt-M blocks: a look at tick 3, the
    // carrier on at 4, a look at 9, Alt-J at 12, a look at 16 and Esc at 20. Each look comes some
    // ticks after the change, which gives the window time to redraw.
    dbl_msr(0, 0x10);
    dbl_at(dbl_now() + 3, [&] { rows.push_back(dbl_row(6 + 4)); });
    dbl_at(dbl_now() + 4, [] { dbl_msr(0, 0x10 | 0x80); });
    dbl_at(dbl_now() + 9, [&] { rows.push_back(dbl_row(6 + 4)); });
    dbl_keyat(dbl_now() + 12, K_ALTJ);
    dbl_at(dbl_now() + 16, [&] { rows.push_back(dbl_row(6 + 6)); });
    dbl_keyat(dbl_now() + 20, K_ESC);
    run(K_ALTM);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find("CTS on "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("DCD off"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("DCD on "), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("DTR off"), std::string::npos) << rows[2];
    EXPECT_EQ(dbl_line(0).mcr & 1, 0);
    // Row 10 is the row 6 + 4 that was read above while the window was open.
    EXPECT_EQ(dbl_row(10).find("CTS"), std::string::npos) << "closed";
}

// F1 in the help window turns to the second page; a key there runs its
// command as on the first.
TEST_F(Commands, HelpSecondPage) {
    std::vector<std::string> rows;
    // F1 has to come before the copy at tick 4, and Alt-K after it, since that key also closes the
    // window.
    dbl_keyat(dbl_now() + 2, K_F1);
    dbl_at(dbl_now() + 4, [&] {
        for (int r = 0; r < 25; r++) rows.push_back(dbl_row(r));
    });
    dbl_keyat(dbl_now() + 6, K_ALTK);
    menu();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[2].find(" Help RQ5TERM (2) "), std::string::npos);
    std::string all;
    // The line breaks keep a text from being found across the end of one row and the start of the
    // next.
    for (auto& r : rows) all += r + "\n";
    for (const char* k : {"Alt-B: Send a break", "Alt-J: DTR on/off", "Alt-K: RTS on/off", "Alt-M: Modem lines"})
        EXPECT_NE(all.find(k), std::string::npos) << k;
    // RTS is on after the start, so a cleared bit means that the key switched it.
    EXPECT_EQ(dbl_line(0).mcr & 2, 0) << "Alt-K ran from the second page";
}

}  // namespace
