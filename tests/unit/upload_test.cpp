// The upload dialog, its status callback, the abort poll and the ASCII send,
// on the doubles with a scripted far receiver.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "unit/xferfix.h"

using namespace rq5;

namespace {

class Upload : public Transfer {
protected:
    xmrecv peer;
    void SetUp() override {
        peer = xmrecv{};
        Transfer::SetUp();
        peer.port = port;
    }
    // Types the menu choice (0: none, the PgUp variant) and the file name.
    void type(int choice, const std::string& name) {
        if (choice) dbl_key(choice);
        dbl_keys(name + "\r");
    }
    // A key long after the transfer, for the result that stays until one.
    static void close_result() { dbl_keyat(dbl_now() + 20000, ' '); }
};

// ---- the windows ----

TEST_F(Upload, MenuWaitsForItsKeysWithTheClockRunning) {
    std::vector<std::string> shot;
    int waits = 0;
    // The counter rises at each wait, but the screen is taken only at the first, before any of the
    // timed keys below has arrived.
    dbl_onwait([&] {
        if (!waits++) shot = screen();
    });
    std::vector<std::string> before = screen();
    // 'x' and '9' are no menu entries, so the menu must swallow both and stay. The clock standing
    // at exactly 400 afterwards shows that only the Esc ended it.
    dbl_keyat(50, 'x');
    dbl_keyat(100, '9');
    dbl_keyat(400, K_ESC);
    upload(0);
    ASSERT_FALSE(shot.empty());
    // The batch protocols follow the menu's own entries.
    const char* rows[] = {"-- Upload --", "",          "Protocol:", "   1   -  Xmodem", "   2   -  Ymodem",
                          "   3   -  Ascii", "   4   -  Ymodem batch", "   5   -  Zmodem", "[Esc]  -  Abort"};
    // The window's corner is at column 2, row 2. Entries begin two rows below it and five columns
    // in, so rows[0] is read from screen row 4, column 7.
    for (int i = 0; i < 9; i++) EXPECT_EQ(trim(shot[2 + 2 + i].substr(2 + 5, 30)), rows[i]) << i;
    // 0xC9 and 0xBC are the CP437 double-line corners, top left and bottom right. Together they
    // pin the window to columns 2 to 38 and rows 2 to 14.
    EXPECT_EQ(shot[2][2], (char)0xC9);
    EXPECT_EQ(shot[14][2 + 36], (char)0xBC);
    EXPECT_EQ(dbl_now(), 400u);
    // 400 / 18 is 22 in integers, so at most 32 waits are allowed. A loop that woke at every tick
    // would need about 400.
    EXPECT_LE(waits, 400 / 18 + 10);   // it sleeps between the keys
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(dbl_tx(port), "");
    EXPECT_EQ(dbl_bells(), 0);
}

// Each way out before a transfer must leave no trace: keys used up, screen and cursor as before,
// nothing on the line, no bell. In the last case the file exists and the delay is half typed, so
// even there Esc has to win over a send that is otherwise ready.
TEST_F(Upload, EscOrNothingToSendLeavesQuietly) {
    std::string f = make("A.BIN", pattern(300));
    struct {
        const char* what;
        std::function<void()> keys;
        int rq5;
    } cases[] = {
        {"Esc in the menu", [] { dbl_key(K_ESC); }, 0},
        {"Esc in the prompt", [] { dbl_key('1'), dbl_keys("AB"), dbl_key(K_ESC); }, 0},
        {"empty name", [] { dbl_key('2'), dbl_keys("\r"); }, 0},
        {"PgUp, Esc in the prompt", [] { dbl_key(K_ESC); }, 1},
        {"PgUp, empty name", [] { dbl_keys("\r"); }, 1},
        {"Esc in the delay prompt", [&] { dbl_key('3'), dbl_keys(f + "\r"), dbl_keys("18"), dbl_key(K_ESC); }, 0},
    };
    for (auto& c : cases) {
        cursor(7, 9);
        // Taken inside the loop, so a case that left something behind is reported under its own
        // name and does not fail the ones after it.
        std::vector<std::string> before = screen();
        c.keys();
        upload(c.rq5);
        EXPECT_EQ(dbl_keysleft(), 0) << c.what;
        EXPECT_EQ(screen(), before) << c.what;
        int cx, cy;
        wherexy(&cx, &cy);
        // Column and row are packed into one number: the cursor set to 7, 9 above must read back
        // as 709.
        EXPECT_EQ(cx * 100 + cy, 709) << c.what;
        EXPECT_EQ(dbl_tx(port), "") << c.what;
        EXPECT_EQ(dbl_bells(), 0) << c.what;
    }
}

TEST_F(Upload, MissingFileShowsFileNotFound) {
    std::vector<std::string> shot;
    dbl_onwait([&] {
        // The name is already queued, so the first wait comes once the dialog has nothing left to
        // read, and by then the message must be up. The Esc at tick 100 closes it.
        if (shot.empty()) shot = screen();
    });
    std::vector<std::string> before = screen();
    type(0, (dir / "NONE.BIN").string());
    dbl_keyat(100, K_ESC);
    upload(1);
    ASSERT_FALSE(shot.empty());
    bool found = false;
    for (auto& r : shot) found |= r.find("File not found") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(dbl_tx(port), "");
}

// What the window shows at the first block, and what the receiver got.
struct sizecase {
    const char* what;
    int rq5, choice;
    size_t bytes;
    const char* protocol;   // after the start request
    const char* size;
    size_t blocks;          // as the receiver saw them
};
// The window counts whole units, the receiver real blocks. 1500 bytes are 11 full blocks of 128
// (1408 bytes) and a rest of 92, so the window says 11 and 12 arrive. As Ymodem they are one block
// of 1024 and 476 bytes more, which take four blocks of 128: 5 arrive. 127 bytes show as 0 blocks,
// yet one is sent.
const sizecase sizecases[] = {
    {"PgUp", 1, 0, 1500, "Xmodem CRC", "1 KB / 11 Blocks", 12},
    {"Xmodem", 0, '1', 1500, "Xmodem CRC", "1 KB / 11 Blocks", 12},
    {"Ymodem", 0, '2', 1500, "Ymodem CRC", "1 KB / 1 Blocks", 5},
    {"Ymodem, 2 KiB", 0, '2', 2048, "Ymodem CRC", "2 KB / 2 Blocks", 2},
    {"Xmodem, 127 bytes", 0, '1', 127, "Xmodem CRC", "0 KB / 0 Blocks", 1},
};

TEST_F(Upload, WindowShowsProtocolAndSize) {
    for (const sizecase& c : sizecases) {
        restart();
        std::string data = pattern(c.bytes);
        std::string f = make("PARAM.BIN", data);
        std::vector<std::string> shot;
        peer.reply = [&](int k, const xmseen&) {
            if (k == 0) shot = screen();
            return std::string("\x06");
        };
        peer.start(5);
        type(c.choice, f);
        close_result();
        upload(c.rq5);
        ASSERT_FALSE(shot.empty()) << c.what;
        auto at = [&](int row) { return trim(shot[5 + row].substr(13, 36)); };
        EXPECT_EQ(shot[5].substr(10, 40).find(" File upload "), 13u) << c.what;
        EXPECT_EQ(at(2), "Filename:    " + shortname(f)) << c.what;
        EXPECT_EQ(at(3), std::string("Protocol:    ") + c.protocol) << c.what;
        EXPECT_EQ(at(4), std::string("Size:        ") + c.size) << c.what;
        EXPECT_EQ(at(5), "Block No.:   0") << c.what;
        EXPECT_EQ(at(6), "Error:       0") << c.what;
        EXPECT_EQ(at(9), "[Esc] Abort Transfer") << c.what;
        EXPECT_EQ(peer.blocks.size(), c.blocks) << c.what;
        std::string padded = data;
        padded.resize((data.size() + 127) / 128 * 128, '\0');
        EXPECT_EQ(peer.file, padded) << c.what;
        EXPECT_EQ(dbl_bells(), 1) << c.what;
        EXPECT_EQ(dbl_keysleft(), 0) << c.what;
    }
}

// The block number counts the 1024-byte blocks of a "Ymodem" send; during
// the 128-byte blocks of the tail it stays, while the protocol turns to
// "Xmodem".
TEST_F(Upload, YmodemTailKeepsTheBlockNumber) {
    struct {
        size_t bytes;
        std::vector<std::string> protocol, blockno;   // at each block the receiver sees
    } cases[] = {
        {2300, {"Ymodem", "Ymodem", "Ymodem", "Xmodem"}, {"0", "1", "2", "2"}},
        {300, {"Ymodem", "Xmodem", "Xmodem"}, {"0", "0", "0"}},
    };
    for (auto& c : cases) {
        restart();
        std::string f = make("Y.BIN", pattern(c.bytes));
        std::vector<std::string> proto, blk;
        peer.reply = [&](int, const xmseen&) {
            proto.push_back(inwin(3, 16, 6));
            blk.push_back(trim(inwin(5, 16, 6)));
            return std::string("\x06");
        };
        peer.start(5);
        type('2', f);
        close_result();
        upload(0);
        EXPECT_EQ(proto, c.protocol) << c.bytes;
        EXPECT_EQ(blk, c.blockno) << c.bytes;
    }
}

TEST_F(Upload, ChecksumReceiverShowsSumOfDigits) {
    std::string f = make("S.BIN", pattern(200));
    std::string shown;
    peer.crc = false;
    peer.reply = [&](int, const xmseen&) {
        shown = trim(inwin(3, 16, 22));
        return std::string("\x06");
    };
    peer.start(5);
    type('1', f);
    close_result();
    upload(0);
    EXPECT_EQ(shown, "Xmodem Sum of Digits");
    EXPECT_EQ(peer.file.size(), 256u);
}

// Errors count per block and the field is cleared when the count drops.
TEST_F(Upload, ErrorFieldFollowsTheCount) {
    std::string f = make("E.BIN", pattern(400));
    std::vector<std::string> err;
    peer.reply = [&](int k, const xmseen&) {
        err.push_back(trim(inwin(6, 16, 6)));
        return std::string(k < 2 ? "\x15" : "\x06");
    };
    peer.start(5);
    type('1', f);
    close_result();
    upload(0);
    EXPECT_EQ(err, (std::vector<std::string>{"0", "1", "2", "0", "0", "0"}));
}

// ---- results ----

struct rescase {
    const char* what;
    std::function<void(xmrecv&)> peer;
    const char* message;
};

TEST_F(Upload, FailedTransferWaitsForEsc) {
    // The peer function scripts the receiver for one case. In the first it does nothing, so no
    // start request ever comes and the sender has to give up by itself.
    rescase cases[] = {
        {"no receiver", [](xmrecv&) {}, ">> Transfer aborted <<"},
        {"receiver cancels", [](xmrecv& p) {
             // CAN in answer to the second block, after the first has been accepted, so the cancel
             // arrives in mid-transfer.
             p.reply = [](int k, const xmseen&) { return std::string(k == 1 ? "\x18" : "\x06"); };
             p.start(5);
         }, ">> Transfer aborted <<"},
        {"EOT never acknowledged", [](xmrecv& p) {
             // An empty reply is silence: all data blocks are acknowledged, but the closing EOT is
             // not.
             p.eotreply = [](int) { return std::string(); };
             p.start(5);
         }, ">> EOF not accepted <<"},
    };
    for (auto& c : cases) {
        restart();
        std::string f = make("R.BIN", pattern(600));
        std::vector<std::string> before = screen();
        c.peer(peer);
        type('1', f);
        std::vector<std::string> shot;
        // Keys of the Esc wait come long after the transfer has ended.
        uint64_t late = 40000;
        dbl_onwait([&] {
            if (dbl_now() >= late && shot.empty()) shot = screen();
        });
        dbl_keyat(late, 'x');
        dbl_keyat(late + 5, K_ENTER);
        dbl_keyat(late + 100, K_ESC);
        upload(0);
        ASSERT_FALSE(shot.empty()) << c.what;
        EXPECT_EQ(trim(shot[5 + 8].substr(13, 30)), c.message) << c.what;
        // Compared without trimming: the ten blanks must cover the end of the longer "[Esc] Abort
        // Transfer" that stood on this row during the transfer.
        EXPECT_EQ(shot[5 + 9].substr(13, 23), "... [Esc] ...          ") << c.what;
        // 'x' at 40000 and Enter at 40005 must not close the result window; only the Esc at 40100
        // does.
        EXPECT_EQ(dbl_now(), late + 100) << c.what;
        EXPECT_EQ(dbl_bells(), 1) << c.what;
        EXPECT_EQ(screen(), before) << c.what;
    }
}

TEST_F(Upload, EscDuringTheTransferCancelsIt) {
    std::string f = make("C.BIN", pattern(128 * 40));
    // Esc is typed as the tenth block goes out.
    peer.reply = [](int k, const xmseen&) {
        if (k == 9) dbl_key(K_ESC);
        return std::string("\x06");
    };
    peer.start(5);
    type('1', f);
    // A second Esc, for the result window. The first, typed at block ten, is used up by the
    // cancel, and without this one upload() would go on waiting.
    dbl_keyat(5000, K_ESC);
    std::string msg;   // as the last wait saw it
    // Overwritten at each wait, so what remains is the text of the result window.
    dbl_onwait([&] { msg = trim(inwin(8)); });
    upload(0);
    EXPECT_EQ(msg, ">> Transfer aborted <<");
    EXPECT_GE(peer.cans, 2);
    EXPECT_EQ(peer.blocks.size(), 10u);
    EXPECT_EQ(dbl_keysleft(), 0);
}

// A stop signal ends a transfer as Esc does and leaves the result window
// without a key, so that the program can end.
TEST_F(Upload, StopSignalEndsTheTransfer) {
    std::string f = make("S.BIN", pattern(128 * 40));
    peer.reply = [](int k, const xmseen&) {
        if (k == 3) dbl_stop();
        return std::string("\x06");
    };
    peer.start(5);
    // As Ymodem the 5120 bytes are five blocks of 1024. Four received therefore means the send
    // stopped short of the end.
    type('2', f);
    upload(0);
    dbl_deliver();   // the cancel goes out at the next flush
    EXPECT_GE(peer.cans, 2);
    EXPECT_EQ(peer.blocks.size(), 4u);
    EXPECT_FALSE(w->visible);
}

// The poll takes a waiting key off the queue even if it is not Esc. An Esc answers one call only,
// as the PgUp after it shows, while a stop signal is reported with no key at all.
TEST(Abort, OnlyEscAsks) {
    dbl_reset();
    EXPECT_EQ(xmdabort(), 0);
    dbl_key('a');
    EXPECT_EQ(xmdabort(), 0);
    EXPECT_EQ(dbl_keysleft(), 0);
    dbl_key(K_ESC);
    EXPECT_EQ(xmdabort(), 1);
    dbl_key(K_PGUP);
    EXPECT_EQ(xmdabort(), 0);
    dbl_stop();
    EXPECT_EQ(xmdabort(), 1);
}

// ---- ASCII ----

TEST_F(Upload, AsciiDelayPromptAndPause) {
    // The text has two line feeds, so a delay of 18 costs 36 ticks and one of 5 costs 10; the CR
    // adds nothing. The entry is read like atoi: leading blanks and a sign are taken, reading
    // stops at the first other character, and no digits give 0. A negative delay counts as none.
    struct {
        const char* entry;
        uint64_t ticks;   // the send takes
    } cases[] = {
        {"18", 36}, {"0", 0}, {"", 0}, {"  5X", 10}, {"ABC", 0}, {"-5", 0}, {"+3", 6},
    };
    for (auto& c : cases) {
        restart();
        std::string f = make("T.TXT", "line 1\r\nline 2\nend");
        std::vector<std::pair<uint64_t, std::string>> sent;
        dbl_peer(port, [&](const std::string& s) { sent.push_back({dbl_now(), s}); });
        type('3', f);
        dbl_keys(std::string(c.entry) + "\r");
        uint64_t t0 = dbl_now();
        upload(0);
        std::string all;
        for (auto& s : sent) all += s.second;
        EXPECT_EQ(all, "line 1\r\nline 2\nend") << c.entry;
        EXPECT_EQ(dbl_now() - t0, c.ticks) << c.entry;
    }
}

TEST_F(Upload, AsciiAsksForTheDelay) {
    std::string f = make("T.TXT", "x");
    type('3', f);
    // upto() stops the dialog while it waits for input and leaves its window open, so the test has
    // to remove the window itself.
    upto([] { upload(0); });
    EXPECT_EQ(dbl_row(5).substr(10, 30).find(" Send Ascii "), 9u);
    EXPECT_EQ(inwin(2, 4, 12), "Delay after ");
    EXPECT_EQ(inwin(3, 4, 18), "line in Timer Tics");
    EXPECT_EQ(inwin(4, 4, 20), "(1 Tic = 1/18 Sek.):");
    // The entry field is four cells, columns 23 to 26 of row 11. The next cell must differ, and
    // the cursor waits on the first, packed below as 2311.
    for (int i = 0; i < 4; i++) EXPECT_EQ(dbl_attr(10 + 13 + i, 5 + 6), whi);
    EXPECT_NE(dbl_attr(10 + 17, 5 + 6), whi);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx * 100 + cy, 2311);
    delwnd(w);
}

TEST_F(Upload, PromptsSayWhatGoesWhere) {
    upto([] { upload(1); });
    EXPECT_NE(dbl_row(7).find("Transfer Param from PC to RQ5. Enter (Path and) Filename!"),
              std::string::npos);
    delwnd(w);
    dbl_key('2');
    upto([] { upload(0); });
    EXPECT_NE(dbl_row(7).find("Enter Filename and Path to Upload"), std::string::npos);
    delwnd(w);
}

TEST_F(Upload, AsciiPausesAfterEachLineFeed) {
    std::string f = make("T.TXT", "a\nb\n\nc");
    std::vector<std::pair<uint64_t, char>> sent;
    dbl_peer(port, [&](const std::string& s) {
        for (char ch : s) sent.push_back({dbl_now(), ch});
    });
    sendascii(f.c_str(), 18);
    std::string all;
    for (auto& s : sent) all += s.second;
    ASSERT_EQ(all, "a\nb\n\nc");
    // The indices follow the text: 1, 3 and 4 are the line feeds, and each is followed 18 ticks
    // later by the next character. The empty line pauses too, which makes 3 * 18 = 54 ticks.
    EXPECT_EQ(sent[2].first - sent[1].first, 18u);
    EXPECT_EQ(sent[4].first - sent[3].first, 18u);
    EXPECT_EQ(sent[5].first - sent[4].first, 18u);
    EXPECT_EQ(dbl_now(), 54u);
}

TEST_F(Upload, AsciiEscStops) {
    std::string f = make("T.TXT", "a\nb\nc\n");
    // Both keys fall into the 100-tick pause after the first line. 'q' is swallowed without
    // shortening it; Esc ends the send at tick 60, before "b" goes out.
    dbl_keyat(50, 'q');
    dbl_keyat(60, K_ESC);
    sendascii(f.c_str(), 100);
    EXPECT_EQ(dbl_tx(port), "a\n");
    EXPECT_EQ(dbl_now(), 60u);
    EXPECT_EQ(dbl_keysleft(), 0);
}

// Sent bytes are echoed only when echo is on; received ones always show and
// go to the usage log and the printer, sent ones never do.
TEST_F(Upload, AsciiEchoAndReceivedBytes) {
    for (int e : {0, 1}) {
        restart();
        echo = e;
        std::string log = (dir / "USAGE.LOG").string();
        savfp = pc_fopen(log.c_str(), "ab");
        dsave = 1;
        hardcpy = 1;
        std::string f = make("T.TXT", "ab");
        bool answered = false;
        dbl_peer(port, [&](const std::string&) {
            // Answers the first bytes only, so "XY" arrives once however the sender splits its
            // output.
            if (!answered) dbl_rx(port, "XY");
            answered = true;
        });
        x = 0, y = 3;
        sendascii(f.c_str(), 0);
        // Closed before slurp() reads the log, so that bytes still buffered are in the file.
        pc_fclose(savfp);
        dsave = 0;
        hardcpy = 0;
        std::string row = trim(dbl_row(3));
        EXPECT_EQ(row, e ? "abXY" : "XY");
        EXPECT_EQ(dbl_attr(0, 3), e ? csend : crecv);
        EXPECT_EQ(dbl_attr((int)row.size() - 1, 3), crecv);
        EXPECT_EQ(slurp(log), "XY") << e;
        EXPECT_EQ(dbl_printed(), "XY") << e;
    }
}

TEST_F(Upload, AsciiMissingFile) {
    // The Esc must be used up although nothing is sent: sendascii() waits for a key here and does
    // not return at once.
    dbl_keyat(10, K_ESC);
    sendascii((dir / "NONE.TXT").string().c_str(), 0);
    EXPECT_EQ(dbl_tx(port), "");
    EXPECT_EQ(dbl_keysleft(), 0);
}

}  // namespace
