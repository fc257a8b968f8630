// The download dialog and its status callback, on the doubles with a
// scripted far sender.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "unit/xferfix.h"

using namespace rq5;

namespace {

// Plays whole downloads on simulated hardware: a test queues keystrokes, starts a scripted sender
// and calls download(), which runs until those keys have brought it to its end. Everything
// download() needs must therefore be queued before the call. Much of the checking happens during
// the transfer, through two hooks: peer.mangle runs for a transmission of the sender before the
// receiver has seen it, and dbl_onwait runs when the program waits. Afterwards the tests compare
// the screen, the bytes sent, the bells, the keys left over and the files in the directory.
class Download : public Transfer {
protected:
    xmsend peer;
    void SetUp() override {
        peer = xmsend{};
        Transfer::SetUp();
        peer.port = port;
    }
    // A choice of 0 queues no menu key. That suits download(1), which goes straight to the name
    // prompt; download(0) needs '1' or '2' first, or the name would be typed into the menu.
    void type(int choice, const std::string& name) {
        if (choice) dbl_key(choice);
        dbl_keys(name + "\r");
    }
    // A key long after the transfer, for the result that stays until one.
    static void close_result() { dbl_keyat(dbl_now() + 20000, ' '); }
    // Blocks carry 128 bytes, so a received file is the data rounded up to whole blocks and filled
    // with NULs: 300 bytes give (300 + 127) / 128 = 3 blocks, 384 bytes. A length that is already
    // a multiple stays as it is.
    static std::string padded(std::string s) {
        s.resize((s.size() + 127) / 128 * 128, '\0');
        return s;
    }
};

// The window's fields as each transmission of the sender finds them.
struct fields {
    std::string protocol, size, blockno, errors;
    bool operator==(const fields&) const = default;
};
// Rows 3 to 6 of the window hold these four values from column 16 on. Trimming drops the blanks
// behind them, so text left over from a longer earlier value still shows up as a difference.
fields now() {
    return {trim(inwin(3, 16, 23)), trim(inwin(4, 16, 20)), trim(inwin(5, 16, 8)),
            trim(inwin(6, 16, 8))};
}
// Lets gtest print the four fields when a comparison fails, instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& o, const fields& f) {
    return o << "{" << f.protocol << "|" << f.size << "|" << f.blockno << "|" << f.errors << "}";
}

// ---- the windows ----

TEST_F(Download, PgDnAsksForTheChecksumWithoutAMenu) {
    std::string data = pattern(300);
    peer.data = data;
    std::vector<std::string> shot;
    fields last;
    // The first transmission finds the window before a block has been received, so the counters in
    // the shot are still 0. Block number 0 comes only with the transmission after the data, as 300
    // bytes make blocks 1 to 3; by then the last block has been counted.
    peer.mangle = [&](int k, int blkn, const std::string& wire) {
        if (k == 0) shot = screen();
        if (blkn == 0) last = now();
        return wire;
    };
    peer.start();
    std::string f = (dir / "Param.Dat").string();
    type(0, f);
    close_result();
    download(1);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(peer.heard.substr(0, 1), "\x15");
    // The title is centred in the 40 columns of the window: (40 - 10) / 2 = 15.
    EXPECT_EQ(shot[5].substr(10, 40).find(" Download "), 15u);
    auto at = [&](int row) { return trim(shot[5 + row].substr(13, 36)); };
    EXPECT_EQ(at(2), "Filename:    " + shortname(f));
    EXPECT_EQ(at(3), "Protocol:    Xmodem Sum of Digits");
    EXPECT_EQ(at(4), "Receive:     0 Byte");
    EXPECT_EQ(at(5), "Block No.:   0");
    EXPECT_EQ(at(6), "Error:       0");
    EXPECT_EQ(at(9), "[Esc] Abort Transfer");
    EXPECT_EQ(last, (fields{"Xmodem Sum of Digits", "384 Byte", "3", "0"}));
    EXPECT_EQ(slurp(f), padded(data));
    EXPECT_EQ(dbl_bells(), 1);
    EXPECT_EQ(dbl_keysleft(), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"Param.Dat"});
}

TEST_F(Download, MenuChoosesTheStartRequest) {
    struct {
        int key;
        char request;
        const char* protocol;
    } cases[] = {{'1', 'C', "Xmodem CRC"}, {'2', 0x15, "Xmodem Sum of Digits"}};
    for (auto& c : cases) {
        restart();
        std::vector<std::string> menu;
        // Only the first wait is kept, which is the one in the menu. No key may be ready before
        // it, so the keys here come at set times instead of through type().
        dbl_onwait([&] {
            if (menu.empty()) menu = screen();
        });
        // Neither 'x' nor '9' is an entry of the menu, so both must be passed over. If one of them
        // ended the menu or chose something, the request and the protocol checked below would be
        // wrong.
        dbl_keyat(30, 'x');
        dbl_keyat(60, '9');
        dbl_keyat(90, c.key);
        std::string f = (dir / "M.BIN").string();
        // The unsigned char keeps bytes above 0x7F in the path from turning into negative key
        // codes.
        for (unsigned char ch : f + "\r") dbl_keyat(91, ch);
        peer.data = "hello";
        std::string proto;
        // The hook holds a reference to proto, which lives for one pass of the loop, so it has to
        // be set anew in each pass before the sender starts.
        peer.mangle = [&](int k, int, const std::string& wire) {
            if (k == 0) proto = trim(inwin(3, 16, 23));
            return wire;
        };
        peer.start();
        close_result();
        download(0);
        ASSERT_FALSE(menu.empty());
        // The batch protocols follow the menu's own entries.
        const char* rows[] = {"-- Download --", "", "Protocol:", "   1   -  Xmodem/Ymodem CRC",
                              "   2   -  Xmodem/Ymodem Sum of Digits", "   3   -  Ymodem batch",
                              "   4   -  Zmodem", "[Esc]  -  Abort"};
        for (int i = 0; i < 8; i++) EXPECT_EQ(trim(menu[4 + i].substr(7, 40)), rows[i]) << i;
        // Upper left and lower right corner of the double frame in CP437. The cast is needed
        // because the screen rows hold char: where char is signed, 0xC9 there is negative and
        // would never equal the int 201.
        EXPECT_EQ(menu[2][2], (char)0xC9);
        EXPECT_EQ(menu[13][51], (char)0xBC);
        EXPECT_EQ(peer.heard.substr(0, 1), std::string(1, c.request)) << c.key;
        EXPECT_EQ(proto, c.protocol) << c.key;
        EXPECT_EQ(slurp(f), padded("hello")) << c.key;
    }
}

TEST_F(Download, PromptsSayWhatGoesWhere) {
    upto([] { download(1); });
    EXPECT_NE(dbl_row(7).find("Transfer Param from RQ5 to PC. Enter (Path and) Filename!"),
              std::string::npos);
    delwnd(w);
    // Without PgDn the menu comes first, so '1' is needed to reach the prompt, whose text differs
    // from the one above.
    dbl_key('1');
    upto([] { download(0); });
    EXPECT_NE(dbl_row(7).find("Enter Filename and Path to Download"), std::string::npos);
    delwnd(w);
}

TEST_F(Download, EscOrNoNameLeavesQuietly) {
    struct {
        const char* what;
        std::vector<int> keys;
        int rq5;
    } cases[] = {
        {"Esc in the menu", {K_ESC}, 0},
        {"Esc in the prompt", {'1', 'A', K_ESC}, 0},
        {"empty name", {'2', K_ENTER}, 0},
        {"PgDn, Esc in the prompt", {K_ESC}, 1},
        {"PgDn, empty name", {K_ENTER}, 1},
    };
    for (auto& c : cases) {
        // A place the dialog has no reason to leave the cursor at, so that finding it there again
        // means it was put back. Column and row are checked as one number: 7 * 100 + 9 = 709.
        cursor(7, 9);
        std::vector<std::string> before = screen();
        for (int k : c.keys) dbl_key(k);
        download(c.rq5);
        EXPECT_EQ(dbl_keysleft(), 0) << c.what;
        EXPECT_EQ(screen(), before) << c.what;
        int cx, cy;
        wherexy(&cx, &cy);
        EXPECT_EQ(cx * 100 + cy, 709) << c.what;
        EXPECT_EQ(dbl_tx(port), "") << c.what;
        EXPECT_EQ(dbl_bells(), 0) << c.what;
        EXPECT_EQ(names(), std::vector<std::string>{}) << c.what;
    }
}

// A sender that only knows CRC: after five unanswered NAKs the receiver asks
// with 'C', and the protocol line follows it without a trace of the old text.
TEST_F(Download, CheckMethodFieldFollowsTheSwitch) {
    peer.data = pattern(200);
    peer.answers_nak = false;
    std::vector<fields> seen;
    peer.mangle = [&](int, int, const std::string& wire) {
        seen.push_back(now());
        return wire;
    };
    peer.start();
    std::string f = (dir / "C.BIN").string();
    type(0, f);
    close_result();
    download(1);
    // The literal is split before the C because a hex escape takes all hex digits that follow, and
    // C is one.
    EXPECT_EQ(peer.heard.substr(0, 6), "\x15\x15\x15\x15\x15" "C");
    // 200 bytes make two blocks, and the end of the transfer is the third transmission. The hook
    // runs before the receiver gets the block, so each entry shows the state after the one before:
    // the five errors stand in the first and are back to 0 once a block has arrived.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (fields{"Xmodem CRC", "0 Byte", "0", "5"}));
    EXPECT_EQ(seen[1], (fields{"Xmodem CRC", "128 Byte", "1", "0"}));
    EXPECT_EQ(seen[2], (fields{"Xmodem CRC", "256 Byte", "2", "0"}));
    EXPECT_EQ(slurp(f), padded(peer.data));
}

// While 1024-byte blocks come the line says "Ymodem"; in the 128-byte tail
// it says "Xmodem", the block number stays and the byte count goes on.
TEST_F(Download, YmodemTailKeepsTheBlockNumber) {
    // 1500 bytes go as one block of 1024 and 476 bytes of tail, which take four blocks of 128:
    // 1024 + 512 = 1536. With the end that makes six transmissions, and so six entries in the list
    // below.
    peer.data = pattern(1500);
    peer.onek = true;
    std::vector<fields> seen;
    peer.mangle = [&](int, int, const std::string& wire) {
        seen.push_back(now());
        return wire;
    };
    peer.start();
    std::string f = (dir / "K.BIN").string();
    type('1', f);
    close_result();
    download(0);
    std::vector<fields> want = {
        {"Xmodem CRC", "0 Byte", "0", "0"},    {"Ymodem CRC", "1024 Byte", "1", "0"},
        {"Xmodem CRC", "1152 Byte", "1", "0"}, {"Xmodem CRC", "1280 Byte", "1", "0"},
        {"Xmodem CRC", "1408 Byte", "1", "0"}, {"Xmodem CRC", "1536 Byte", "1", "0"},
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(slurp(f), padded(peer.data));
}

// ---- an existing file ----

TEST_F(Download, OverwriteQuestionEscKeepsTheFile) {
    std::string f = make("OLD.BIN", "old contents");
    std::vector<std::string> shot;
    // The name is already queued when the dialog starts, so the first wait is the one at the
    // overwrite question.
    dbl_onwait([&] {
        if (shot.empty()) shot = screen();
    });
    std::vector<std::string> before = screen();
    type('1', f);
    // Neither 'y' nor a blank may count as an answer. The clock standing at 60 afterwards shows
    // that the question stayed until Esc came.
    dbl_keyat(20, 'y');
    dbl_keyat(40, ' ');
    dbl_keyat(60, K_ESC);
    download(0);
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(trim(shot[8 + 2].substr(15 + 6, 40)), "File already exist!");
    EXPECT_EQ(trim(shot[8 + 4].substr(15 + 6, 40)), "[CR]  -  Overwrite File");
    EXPECT_EQ(trim(shot[8 + 5].substr(15 + 6, 40)), "[Esc] -  Abort");
    EXPECT_EQ(shot[8][15], (char)0xC9);
    EXPECT_EQ(shot[15][64], (char)0xBC);
    EXPECT_EQ(dbl_now(), 60u);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(dbl_tx(port), "");
    EXPECT_EQ(slurp(f), "old contents");
    EXPECT_EQ(dbl_bells(), 0);
}

// A file that existed is replaced only by a whole transfer; whatever fails
// leaves it as it was and nothing beside it. A new file that fails is gone.
struct endcase {
    const char* what;
    bool existed;
    std::function<void(xmsend&)> sender;   // null: no sender at all
    bool esc;                              // Esc typed during the transfer
    const char* message;                   // on row 8, "" for success
};

TEST_F(Download, FailureLeavesTheOldFileAlone) {
    // The transmission with k == 3 is replaced by two CAN bytes. The 1000 bytes of data make eight
    // blocks, so the transfer breaks off with three blocks received and there is a partial file to
    // get rid of.
    auto cancels = [](xmsend& p) {
        p.mangle = [](int k, int, const std::string& w) { return k == 3 ? std::string("\x18\x18") : w; };
    };
    // The error is armed only while the third block is on its way, so that the transfer is running
    // when a write fails, not just being set up.
    auto diskfull = [](xmsend& p) {
        p.mangle = [](int k, int, const std::string& w) {
            if (k == 2) dos_inject(ENOSPC, 1);
            return w;
        };
    };
    // Esc is typed as the fourth block comes.
    auto esc = [](xmsend& p) {
        p.mangle = [](int k, int, const std::string& w) {
            if (k == 3) dbl_key(K_ESC);
            return w;
        };
    };
    auto fine = [](xmsend&) {};
    endcase cases[] = {
        {"replaced", true, fine, false, ""},
        {"sender cancels", true, cancels, false, ">> Abort Transfer <<"},
        {"Esc", true, esc, true, ">> Abort Transfer <<"},
        {"no sender", true, nullptr, false, ">> Abort Transfer <<"},
        {"disk full", true, diskfull, false, ">> Write Error / Disk full <<"},
        {"new, received", false, fine, false, ""},
        {"new, sender cancels", false, cancels, false, ">> Abort Transfer <<"},
        {"new, Esc", false, esc, true, ">> Abort Transfer <<"},
        {"new, disk full", false, diskfull, false, ">> Write Error / Disk full <<"},
    };
    for (auto& c : cases) {
        restart();
        // Longer than the 1024 bytes that come in, so an old file that was overwritten in place
        // without being cut would show its old tail.
        std::string old = pattern(5000);
        std::string f = (dir / "Target.bin").string();
        if (c.existed) make("Target.bin", old);
        peer.data = std::string(1000, 'N');
        if (c.sender) {
            c.sender(peer);
            peer.start();
        }
        type('2', f);
        // Enter answers the overwrite question, which comes only for an existing file. For a new
        // one the key would be left over and reach the transfer instead.
        if (c.existed) dbl_key(K_ENTER);
        // Late enough for a transfer without a sender to give up by itself first; a key that came
        // earlier would be taken as an answer to the running transfer.
        uint64_t late = 100000;
        std::string msg;   // as the last wait saw it
        // Overwritten at each wait, so what remains is row 8 as it stood while the result waited
        // for its key.
        dbl_onwait([&] { msg = trim(inwin(8)); });
        bool failed = *c.message;
        dbl_keyat(late, failed ? (int)K_ESC : ' ');
        download(0);
        if (failed)
            EXPECT_EQ(msg, c.message) << c.what;
        else
            EXPECT_EQ(msg.substr(0, 12), ">> Complete ") << c.what << ": the result stays until a key";
        EXPECT_EQ(dbl_keysleft(), 0) << c.what;
        if (!failed) {
            EXPECT_EQ(slurp(f), padded(peer.data)) << c.what;
            EXPECT_EQ(names(), std::vector<std::string>{"Target.bin"}) << c.what;
        } else if (c.existed) {
            EXPECT_EQ(slurp(f), old) << c.what;
            EXPECT_EQ(names(), std::vector<std::string>{"Target.bin"}) << c.what;
        } else {
            EXPECT_EQ(names(), std::vector<std::string>{}) << c.what;
        }
        // Esc must not only end the receiver: the sender has to be told as well, or it would go on
        // sending.
        if (c.esc) {
            EXPECT_TRUE(peer.cancelled) << c.what;
        }
        EXPECT_EQ(dbl_bells(), 1) << c.what;
    }
}

// The target cannot be written: a path through a missing directory, a
// directory, a pipe or a device (never opened: a pipe's open would wait
// for a writer). Each is told as what it is, without a question, and the
// sender is asked for nothing.
TEST_F(Download, UnwritableTargetIsAWriteError) {
    std::filesystem::create_directory(dir / "Sub");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct {
        std::string name;
        bool asks;
        const char* says;
    } cases[] = {
        {(dir / "None" / "X.BIN").string(), false, ">> No such directory <<"},
        {(dir / "Sub" / "File" / "X.BIN").string(), false, ">> No such directory <<"},
        {(dir / "Sub").string(), false, ">> Is a directory <<"},
        {(dir / "pipe").string(), false, ">> Not a regular file <<"},
        {"/dev/null", false, ">> Not a regular file <<"},
    };
    for (auto& c : cases) {
        peer = xmsend{};
        peer.port = port;
        peer.data = "data";
        peer.start();
        type('1', c.name);
        if (c.asks) dbl_key(K_ENTER);
        std::string msg;
        dbl_onwait([&] { msg = trim(inwin(8)); });
        dbl_keyat(dbl_now() + 5000, K_ESC);
        download(0);
        EXPECT_EQ(msg, c.says) << c.name;
        // Not even a temporary file may be left in the directory after a refusal.
        EXPECT_EQ(names(), (std::vector<std::string>{"Sub", "pipe"})) << c.name;
        EXPECT_TRUE(std::filesystem::is_directory(dir / "Sub"));
        EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
        EXPECT_EQ(dbl_keysleft(), 0) << c.name;
        EXPECT_EQ(dbl_tx(port), c.asks ? std::string(4, CAN) : "") << c.name;
    }
}

}  // namespace
