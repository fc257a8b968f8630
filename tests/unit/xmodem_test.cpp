// The XMODEM engine against scripted peers on the virtual clock: the CRC,
// the blocks on the wire, the sender's and the receiver's phases, counters,
// time-outs and ways out, the line format, and what is left on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "../pc/line.h"
#include "dbl/dbl.h"
#include "xmpeer.h"
#include "rq5lib.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

// One call of the status callback. The defaulted comparison lets a test match single calls or a
// whole vector of them.
struct stat4 {
    int crc, blksize, blkn, errn;
    bool operator==(const stat4&) const = default;
};
// The calls in order, the first at index 0; reset() empties it between the cases of a table.
std::vector<stat4> stats;
void onstat(int crc, int blksize, int blkn, int errn) { stats.push_back({crc, blksize, blkn, errn}); }

// The abort poll answers yes at its `abortat`-th call (from 1); 0 never.
int polls, abortat;
// Counts each call, also when no abort is wanted: `polls` is at least 1 here, so an `abortat` of 0
// never matches. The answer is yes for one call only, so the engine has to act on that one.
int onpoll() { return ++polls == abortat; }

std::function<void()> atstat;   // runs inside the status callback
// Records first and runs the hook second, so a hook that looks at stats.size() already counts the
// current call.
void onstathook(int crc, int blksize, int blkn, int errn) {
    onstat(crc, blksize, blkn, errn);
    if (atstat) atstat();
}

// The generator's sequence is laid down by the standard, so one seed gives the same bytes on every
// run and platform.
std::string randbytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

// What a receiver holds after whole blocks of 128: 300 bytes become 384, 128 stay 128, and an
// empty string stays empty.
std::string padded(std::string s) {
    s.resize((s.size() + 127) / 128 * 128, '\0');
    return s;
}

int count(const std::string& s, char c) { return (int)std::count(s.begin(), s.end(), c); }

// Runs the engine against a scripted peer in one blocking call. The results the tests tell apart:
// 0 done, 1 the file to send cannot be opened, 2 given up or cancelled, 3 the EOT was never
// answered, 4 the received file cannot be created or written, 5 the line is gone.
class Xmodem : public ::testing::Test {
protected:
    fs::path dir;
    std::string name;
    void SetUp() override {
        // On this first call `name` is still empty, which is why reset() tests it before removing
        // the file.
        reset();
        dir = dbl_tmpdir("xm");
        name = (dir / "f.bin").string();
    }
    // Power-on, the line at 9600 7E1: the engine must go to 8N1 and back.
    void reset() {
        dbl_reset(1000);
        // In the line control register 1Ah means 7 data bits (low bits 10), one stop bit, and
        // parity on and even (bits 3 and 4).
        dbl_lineinit(0, 9600, 0x1A);
        v24setintr(0);
        stats.clear();
        polls = abortat = 0;
        atstat = nullptr;
        // A failure armed by an earlier case and never met must not hit this one.
        dos_inject(0, 0);
        if (!name.empty()) fs::remove(name);
    }
    // Runs after each transfer made through send() and recv(), whatever its result, so the ways
    // out by failure are held to the same rule.
    void lineback() {
        dbl_linestate l = dbl_line(0);
        EXPECT_EQ(l.speed, 9600);
        EXPECT_EQ(l.lcr, 0x1A) << "the line format is restored";
    }
    void TearDown() override {
        v24clintr(0);
        dos_inject(0, 0);
        fs::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the engine opens it. An empty string still makes a file.
    void put(const std::string& s) { std::ofstream(name, std::ios::binary) << s; }
    // A missing file reads as an empty string too; where the difference matters the tests also ask
    // exists().
    std::string get() {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists() { return fs::exists(name); }
    int send(const std::string& file, int ymodem, xmrecv& r) {
        put(file);
        // The peer has to be ready before the engine is called, since that call returns only when
        // the transfer is over.
        r.start();
        int res = v24sendxmodem(0, name.c_str(), ymodem, onpoll, onstathook);
        lineback();
        return res;
    }
    int recv(xmsend& s, int crcopt) {
        s.start();
        int res = v24rcvxmodem(0, name.c_str(), crcopt, onpoll, onstathook);
        lineback();
        return res;
    }
};

// ---- CRC ----

TEST(Crc, TableAndCheckValue) {
    EXPECT_EQ(updcrc(0, 1), 0x1021);
    EXPECT_EQ(updcrc(0, 255), 0x1EF0);
    unsigned short r = 0;
    // 31C3h is the well-known check value of this CRC (polynomial 1021h, start value 0) for the
    // nine digits.
    for (char c : std::string("123456789")) r = updcrc(r, (unsigned char)c);
    EXPECT_EQ(r, 0x31C3);
    std::string d = randbytes(4096, 7);
    r = 0;
    for (unsigned char c : d) r = updcrc(r, c);
    EXPECT_EQ(r, xmcrc(d)) << "table against the bitwise register";
    // The high byte goes in first, the order in which the CRC stands on the wire.
    r = updcrc(updcrc(r, r >> 8), r & 0xFF);
    EXPECT_EQ(r, 0) << "a block with its own CRC behind it checks to 0";
    for (int i = 0; i < 128; i++) r = updcrc(r, 0);
    EXPECT_EQ(r, 0) << "zero bytes leave a zero CRC";
}

// The block CRC takes eight bytes a step and the rest one by one: every
// length around the step, from a running CRC too, gives what updcrc gives.
TEST(Crc, BlockCrcIsUpdcrcOverTheBytes) {
    std::string d = randbytes(1100, 8);
    const auto* p = (const unsigned char*)d.data();
    for (unsigned short start : {0x0000, 0x1D0F, 0xFFFF}) {
        // The lengths lie around multiples of eight: 0 must return the start value unchanged, 7
        // never reaches a full step, and 1029 is 128 steps and 5 single bytes.
        for (int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 127, 128, 129, 1023, 1024, 1029}) {
            unsigned short r = start;
            for (int i = 0; i < n; i++) r = updcrc(r, p[i]);
            EXPECT_EQ(blkcrc(start, p, n), r) << "start " << start << ", " << n << " bytes";
        }
    }
    EXPECT_EQ(blkcrc(0, (const unsigned char*)"123456789", 9), 0x31C3);
}

// ---- the sender: blocks on the wire ----

struct layout {
    int size;
    // 1 lets the sender use blocks of 1024 bytes, 0 keeps it at 128.
    int ymodem;
    bool crc;
    int zerotail;            // the file's last bytes that are zero
    std::vector<int> blocks;   // block sizes in order
};

// A 1024-byte block goes out only while that many bytes are left; the rest travels in blocks of
// 128. So 3000 gives two large blocks, and the other 952 bytes take eight small ones. An empty
// file has no blocks, only the EOT.
const layout layouts[] = {
    {0, 0, true, 0, {}},
    {0, 1, true, 0, {}},
    {1, 0, true, 0, {128}},
    {127, 0, false, 0, {128}},
    {128, 0, true, 0, {128}},
    {130, 0, true, 0, {128, 128}},
    {1000, 1, true, 0, {128, 128, 128, 128, 128, 128, 128, 128}},
    {1024, 1, true, 0, {1024}},
    {1025, 1, false, 0, {1024, 128}},
    {2048, 1, true, 0, {1024, 1024}},
    {3000, 1, true, 0, {1024, 1024, 128, 128, 128, 128, 128, 128, 128, 128}},
    // a tail of zero bytes is file data: it goes out like any other
    {200, 0, true, 72, {128, 128}},
    {50, 1, true, 50, {128}},
    {1030, 1, true, 6, {1024, 128}},
};

TEST_F(Xmodem, SenderBlockLayouts) {
    for (const layout& c : layouts) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.ymodem ? " 1K" : " 128") + (c.crc ? " CRC" : " sum"));
        reset();
        std::string file = randbytes(c.size, c.size);
        for (int i = c.size - c.zerotail; i < c.size; i++) file[i] = 0;
        // Random zero bytes before the tail become 1, so the zeros at the end number exactly
        // `zerotail`.
        for (int i = 0; i < c.size - c.zerotail; i++)
            if (!file[i]) file[i] = 1;
        xmrecv r;
        r.crc = c.crc;
        ASSERT_EQ(send(file, c.ymodem, r), 0);
        ASSERT_EQ(r.blocks.size(), c.blocks.size());
        size_t off = 0;
        for (size_t k = 0; k < c.blocks.size(); k++) {
            const xmseen& b = r.blocks[k];
            EXPECT_EQ(b.hdr, c.blocks[k] == 1024 ? STX : SOH) << "block " << k + 1;
            EXPECT_EQ(b.data.size(), (size_t)c.blocks[k]);
            EXPECT_EQ(b.num, (int)k + 1);
            // The complement is 255 minus the number, and the number is k + 1, hence 254 - k.
            EXPECT_EQ(b.cmp, 254 - (int)k);
            EXPECT_TRUE(b.checkok) << "block " << k + 1;
            off += b.data.size();
        }
        // `off` is now the sum of the block sizes, so the expected file is filled up to the last
        // block's end.
        std::string want = file;
        want.resize(off, '\0');
        EXPECT_EQ(r.file, want) << "the file, then zero bytes";
        EXPECT_EQ(r.eots, 1);
        EXPECT_EQ(r.stray, "");
    }
}

// The number on the wire is the low byte of the count: block 256 goes out as 0 with complement
// 255, and block 257 as 1. The file fills its blocks exactly, so no padding enters the comparison.
TEST_F(Xmodem, SenderNumbersWrapAfter255) {
    xmrecv r;
    std::string file = randbytes(257 * 128, 3);
    ASSERT_EQ(send(file, 0, r), 0);
    ASSERT_EQ(r.blocks.size(), 257u);
    EXPECT_EQ(r.blocks[254].num, 255);
    EXPECT_EQ(r.blocks[255].num, 0) << "block 256";
    EXPECT_EQ(r.blocks[255].cmp, 255);
    EXPECT_EQ(r.blocks[256].num, 1);
    EXPECT_EQ(r.file, file);
    EXPECT_EQ(stats.back(), (stat4{1, 128, 258, 0})) << "blkn is never wrapped";
}

TEST_F(Xmodem, SenderStatusAfterEveryAttempt) {
    xmrecv r;
    // `k` counts the blocks seen from 0, repeats included, so only the first copy of block 2 gets
    // a NAK.
    r.reply = [](int k, const xmseen&) { return std::string(k == 1 ? "\x15" : "\x06"); };
    ASSERT_EQ(send(std::string(300, 'x'), 0, r), 0);
    // The start, block 1 taken, block 2 refused (same number, one error), block 2 taken (errors
    // back to 0), block 3 taken. `blkn` is the next block to send, so it ends one past the last.
    std::vector<stat4> want = {{1, 128, 1, 0}, {1, 128, 2, 0}, {1, 128, 2, 1}, {1, 128, 3, 0}, {1, 128, 4, 0}};
    EXPECT_EQ(stats, want);
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(r.file, padded(std::string(300, 'x')));
}

TEST_F(Xmodem, SenderTakesNullCallbacks) {
    xmrecv r;
    put("abc");
    r.start();
    EXPECT_EQ(v24sendxmodem(0, name.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(r.blocks.size(), 1u);
}

// ---- the sender: start phase ----

struct startcase {
    std::string before;      // one byte per failed attempt: '.' a time-out, '0' a zero byte
    int result;
    int attempts;            // status calls in the start phase
};

// Each failed attempt counts, whether by time-out or by a wrong byte, and the tenth ends the start
// phase. A CAN ends it at once. The zero byte is written '0' because a real one would end the
// string literal.
const startcase startcases[] = {
    {"", 0, 1},
    {".........", 0, 10},             // nine failures, then 'C'
    {"x.\x06..\x04..0", 0, 10},
    {"..........", 2, 10},            // ten failures
    {"\x18", 2, 1},                   // CAN first
    {"....\x18", 2, 5},
};

TEST_F(Xmodem, SenderStartPhase) {
    for (const startcase& c : startcases) {
        SCOPED_TRACE("before \"" + c.before + "\"");
        reset();
        put("data");
        // each byte comes 100 ticks into its attempt's 182-tick wait
        uint64_t t = 0;
        // `t` is the moment the current attempt begins. A time-out uses up all 182 ticks, while a
        // wrong byte ends its attempt on arrival, so the next one begins 100 ticks later. Nine
        // time-outs put the 'C' at 9 * 182 + 100 = 1738.
        for (char b : c.before) {
            if (b == '.')
                t += 182;
            else
                dbl_rxat(0, t += 100, std::string(1, b == '0' ? '\0' : b));
        }
        xmrecv r;
        r.crc = true;
        // The peer only listens here: r.start() is left out because the request has to come at the
        // time worked out above.
        dbl_peer(0, [&r](const std::string& s) { r.heard(s); });
        dbl_rxat(0, t + 100, "C");
        EXPECT_EQ(v24sendxmodem(0, name.c_str(), 0, onpoll, onstat), c.result);
        lineback();
        int n = std::min<int>((int)stats.size(), c.attempts);
        ASSERT_GE((int)stats.size(), c.attempts);
        for (int i = 0; i < n; i++) {
            // Failed attempts count up from 1, a CAN sets the count to 10 at once, and the good
            // request leaves 0. "....\x18" gives 1, 2, 3, 4, 10.
            int want = i < (int)c.before.size() ? (c.before[i] == '\x18' ? 10 : i + 1) : 0;
            EXPECT_EQ(stats[i].errn, want) << "attempt " << i + 1;
            EXPECT_EQ(stats[i].blkn, 1);
        }
        if (c.result == 2) {
            EXPECT_EQ((int)stats.size(), c.attempts);
            EXPECT_GE(polls, c.attempts) << "the abort poll after every status call";
            EXPECT_EQ(dbl_tx(0), "") << "nothing is sent";
        } else {
            EXPECT_EQ(r.file, padded("data"));
        }
    }
}

// The receiver's first request settles the check for the transfer: 'C' asks for the CRC, a NAK for
// the one-byte sum.
TEST_F(Xmodem, SenderStartRequestChoosesTheCheck) {
    for (bool crc : {false, true}) {
        reset();
        xmrecv r;
        r.crc = crc;
        ASSERT_EQ(send("abc", 0, r), 0);
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.stray, "");
        EXPECT_TRUE(r.blocks[0].checkok) << (crc ? "two CRC bytes" : "one checksum byte");
        EXPECT_EQ(stats[0].crc, crc ? 1 : 0);
    }
}

// ---- the sender: data and end phases ----

TEST_F(Xmodem, SenderRetriesABlockTenTimes) {
    // Both cases put ten copies on the wire. With nine NAKs the tenth copy is accepted; with ten
    // it is refused as well, and the sender gives up without an EOT.
    for (int naks : {9, 10}) {
        SCOPED_TRACE(std::to_string(naks) + " NAKs");
        reset();
        xmrecv r;
        r.reply = [naks](int k, const xmseen&) { return std::string(k < naks ? "\x15" : "\x06"); };
        EXPECT_EQ(send("abc", 0, r), naks < 10 ? 0 : 2);
        EXPECT_EQ(r.blocks.size(), 10u);
        EXPECT_EQ(r.cans, 0) << "giving up sends no CAN";
        EXPECT_EQ(r.eots, naks < 10 ? 1 : 0);
    }
}

// Only the first copy goes unanswered. The virtual clock advances by just that one wait, so the
// whole transfer takes exactly 182 ticks, about ten seconds.
TEST_F(Xmodem, SenderTimesOutAfter182Ticks) {
    xmrecv r;
    r.reply = [](int k, const xmseen&) { return std::string(k == 0 ? "" : "\x06"); };
    put("abc");
    r.start();
    uint64_t t0 = dbl_now();
    ASSERT_EQ(v24sendxmodem(0, name.c_str(), 0, nullptr, onstat), 0);
    EXPECT_EQ(dbl_now() - t0, 182u);
    EXPECT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(stats[1].errn, 1);
}

TEST_F(Xmodem, SenderStopsOnCan) {
    xmrecv r;
    // The third block is answered with CAN. The error count jumps to 10, nothing is repeated, and
    // the sender sends neither a CAN of its own nor an EOT.
    r.reply = [](int k, const xmseen&) { return std::string(k == 2 ? "\x18" : "\x06"); };
    EXPECT_EQ(send(std::string(1000, 'a'), 0, r), 2);
    EXPECT_EQ(r.blocks.size(), 3u);
    EXPECT_EQ(stats.back().errn, 10);
    EXPECT_EQ(r.cans, 0);
    EXPECT_EQ(r.eots, 0);
}

// Two CANs, and two more once the line is quiet: a receiver that clears
// its input after its answer loses the first ones.
TEST_F(Xmodem, SenderAbortSendsCansTwice) {
    xmrecv r;
    abortat = 3;   // start, block 1, block 2
    EXPECT_EQ(send(std::string(1000, 'a'), 0, r), 2);
    EXPECT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.cans, 4);
    EXPECT_EQ(r.eots, 0);
    EXPECT_EQ(r.stray, "");
}

// The first poll follows the first status call, before any data goes out, so an abort here leaves
// no block on the wire but still sends all four CANs.
TEST_F(Xmodem, SenderAbortInTheStartPhase) {
    xmrecv r;
    abortat = 1;
    EXPECT_EQ(send("abc", 0, r), 2);
    EXPECT_EQ(r.blocks.size(), 0u);
    EXPECT_EQ(r.cans, 4);
}

// Ten EOTs are the limit: nine unanswered ones still leave the tenth to succeed. Result 3 keeps
// this apart from 2, since every block had been acknowledged.
TEST_F(Xmodem, SenderEotRetries) {
    for (int lost : {0, 9, 10}) {
        SCOPED_TRACE(std::to_string(lost) + " EOTs unanswered");
        reset();
        xmrecv r;
        r.eotreply = [lost](int k) { return std::string(k < lost ? "" : "\x06"); };
        EXPECT_EQ(send("abc", 0, r), lost < 10 ? 0 : 3);
        EXPECT_EQ(r.eots, lost < 10 ? lost + 1 : 10);
    }
}

// Were the second ACK of the last block still queued, the first EOT would seem answered and the
// result would be 0.
TEST_F(Xmodem, SenderClearsTheQueueBeforeEachEot) {
    xmrecv r;
    r.reply = [](int, const xmseen&) { return std::string("\x06\x06"); };   // one ACK too many
    r.eotreply = [](int) { return std::string(""); };
    EXPECT_EQ(send("abc", 0, r), 3) << "the stale ACK is no answer to the EOT";
}

// The first 'C' starts the transfer. The other two would be read as replies to block 1 if they
// stayed queued, and the block would go out again.
TEST_F(Xmodem, SenderClearsTheQueueAfterEachBlock) {
    xmrecv r;
    dbl_rxat(0, 0, "CCC");   // a receiver that asked several times
    EXPECT_EQ(send(std::string(256, 'q'), 0, r), 0);
    EXPECT_EQ(r.blocks.size(), 2u) << "the queued requests are not taken for NAKs";
}

// The file is opened before the line format is changed, so a failure here needs nothing put back
// and the far end hears nothing.
TEST_F(Xmodem, SenderFileThatCannotBeOpened) {
    xmrecv r;
    r.start();
    int before = dbl_line(0).setlines;
    EXPECT_EQ(v24sendxmodem(0, (dir / "none").string().c_str(), 0, onpoll, onstat), 1);
    EXPECT_EQ(dbl_tx(0), "");
    EXPECT_EQ(dbl_line(0).setlines, before) << "the port is not touched";
    EXPECT_TRUE(stats.empty());
}

TEST_F(Xmodem, SenderReadErrorCancels) {
    xmrecv r;
    atstat = [] {
        // The open comes before the first status call, so arming the failure from inside that call
        // makes it hit the read.
        if (stats.size() == 1) dos_inject(EIO, 1);   // the first read of the file fails
    };
    EXPECT_EQ(send(std::string(500, 'r'), 0, r), 2) << "a short file must not pass for the whole one";
    EXPECT_EQ(r.blocks.size(), 0u);
    EXPECT_EQ(r.cans, 2);
    EXPECT_EQ(r.eots, 0);
}

// ---- the line format, both ends ----

TEST_F(Xmodem, LineIs8N1DuringTheTransferAndRestoredAfter) {
    for (int dir : {0, 1}) {
        SCOPED_TRACE(dir ? "receiving" : "sending");
        dbl_reset(1000);
        dbl_lineinit(0, 2400, 0x1E);   // 7E2
        v24setintr(0);
        std::vector<dbl_linestate> during;
        xmrecv r;
        xmsend s;
        s.data = "hello";
        int res;
        if (dir == 0) {
            put("hello");
            r.start();
            dbl_peer(0, [&](const std::string& x) {
                // The state is taken each time the engine sends, so every byte out is checked, not
                // only the first. The peer still gets each byte through heard(), or hear() below,
                // and answers as usual.
                during.push_back(dbl_line(0));
                r.heard(x);
            });
            res = v24sendxmodem(0, name.c_str(), 0, nullptr, nullptr);
        } else {
            s.start();
            dbl_peer(0, [&](const std::string& x) {
                during.push_back(dbl_line(0));
                s.hear(x);
            });
            res = v24rcvxmodem(0, name.c_str(), 1, nullptr, nullptr);
        }
        EXPECT_EQ(res, 0);
        ASSERT_FALSE(during.empty());
        for (const dbl_linestate& l : during) {
            EXPECT_EQ(l.speed, 2400);
            // 03h is 8 data bits, no parity and one stop bit. The speed must stay as the user had
            // it.
            EXPECT_EQ(l.lcr, 0x03);
        }
        dbl_linestate after = dbl_line(0);
        EXPECT_EQ(after.speed, 2400);
        EXPECT_EQ(after.lcr, 0x1E);
    }
}

// ---- the receiver ----

struct rcvcase {
    int size;
    bool onek;
    int crcopt;
};

// Sizes on both sides of a block's end, in both block sizes and with both checks. 5000 bytes make
// four large blocks, and the remaining 904 a fifth.
const rcvcase rcvcases[] = {
    {1, false, 1}, {127, false, 0}, {128, false, 1}, {129, false, 1}, {1000, true, 1},
    {1023, true, 0}, {1024, true, 1}, {1025, true, 1}, {5000, true, 0},
};

TEST_F(Xmodem, ReceiverTakesBlocksOfBothSizes) {
    for (const rcvcase& c : rcvcases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.onek ? " 1K" : " 128"));
        reset();
        xmsend s;
        s.data = randbytes(c.size, c.size);
        s.onek = c.onek;
        ASSERT_EQ(recv(s, c.crcopt), 0);
        EXPECT_TRUE(s.done);
        EXPECT_EQ(s.crc, c.crcopt == 1);
        EXPECT_EQ(get(), padded(s.data)) << "every block written whole, the fill bytes kept";
        // The first status comes only after block 1 is in, so it already names block 2 as the
        // next.
        EXPECT_EQ(stats[0].blkn, 2);
        EXPECT_EQ(stats[0].errn, 0);
        // This peer fills a large block once more than 896 bytes (seven small blocks) are left, so
        // 1000 bytes come as a single one.
        EXPECT_EQ(stats[0].blksize, c.onek && c.size > 896 ? 1024 : 128);
    }
}

TEST_F(Xmodem, ReceiverNumbersWrapAfter255) {
    xmsend s;
    s.data = randbytes(300 * 128, 5);
    ASSERT_EQ(recv(s, 1), 0);
    EXPECT_EQ(get(), s.data);
    EXPECT_EQ(stats.back().blkn, 301);
}

struct reqcase {
    int crcopt;
    bool c, nak;              // what the sender answers
    std::string requests;     // the start requests up to the first block ('N' for NAK)
};

// Five requests go out in the preferred form; after that the form changes with every request. A
// sender that knows only the other form is therefore reached with the sixth.
const reqcase reqcases[] = {
    {1, true, true, "C"},
    {0, true, true, "N"},
    {1, false, true, "CCCCCN"},     // a checksum-only sender
    {0, true, false, "NNNNNC"},
    {1, false, false, "CCCCCNCNCNCNCNCNCNCN"},   // nobody there: 20 requests
};

TEST_F(Xmodem, ReceiverStartRequests) {
    for (const reqcase& c : reqcases) {
        SCOPED_TRACE("requests " + c.requests);
        reset();
        xmsend s;
        s.data = "payload";
        s.answers_c = c.c;
        s.answers_nak = c.nak;
        uint64_t t0 = dbl_now();
        int res = recv(s, c.crcopt);
        std::string reqs;
        for (char b : s.heard.substr(0, c.requests.size())) reqs += b == 0x15 ? 'N' : b;
        EXPECT_EQ(reqs, c.requests);
        if (c.c || c.nak) {
            EXPECT_EQ(res, 0);
            EXPECT_EQ(get(), padded("payload"));
            EXPECT_EQ(s.crc, c.requests.back() == 'C');
            EXPECT_EQ(stats.size(), c.requests.size()) << "one call per failed request and one for block 1";
        } else {
            EXPECT_EQ(res, 2);
            EXPECT_FALSE(exists()) << "the empty file is deleted";
            EXPECT_EQ(s.heard.size(), 20u) << "no CAN at the end";
            // No byte arrives, so the time is exact: 20 * 183 = 3660 ticks.
            EXPECT_EQ(dbl_now() - t0, 20u * 183) << "182 ticks a request and a 1-tick drain";
            ASSERT_EQ(stats.size(), 20u);
            EXPECT_EQ(stats[19], (stat4{1, 0, 1, 20})) << "switched once more after the last";
        }
    }
}

// An EOT in place of block 1 is a complete, empty transfer: it is acknowledged, and the file is
// kept with no bytes in it.
TEST_F(Xmodem, ReceiverEotFirstGivesAnEmptyFile) {
    xmsend s;
    s.data = "";
    ASSERT_EQ(recv(s, 1), 0);
    EXPECT_TRUE(exists());
    EXPECT_EQ(get(), "");
    EXPECT_EQ(s.heard, "C\x06");
    EXPECT_TRUE(stats.empty()) << "no status after EOT";
}

TEST_F(Xmodem, ReceiverAcksADuplicateAndWritesItOnce) {
    // Block 256 carries the number 0, so the test for a repeated number has to hold across the
    // wrap as well.
    for (int lost : {1, 2, 256}) {   // the block whose ACK is lost
        SCOPED_TRACE("block " + std::to_string(lost) + " again");
        reset();
        xmsend s;
        s.data = randbytes(258 * 128, 9);
        // after the ACK the sender offers block `lost` once more
        s.mangle = [&s, lost](int k, int, const std::string& w) {
            if (k != lost) return w;
            // Sets the peer back to the block it repeats, so that the ACK for the repeat leads it
            // on to the next one and no block is skipped.
            s.cur = lost;
            s.off = (lost - 1) * 128;
            return xmblock(lost, s.data.substr(s.off, 128), true);
        };
        ASSERT_EQ(recv(s, 1), 0);
        EXPECT_EQ(get(), s.data);
        EXPECT_EQ(count(s.heard, 0x06), 258 + 2) << "every block, the repeated one and the EOT";
        // The entry for the repeat: `blkn` stays at lost + 1 and no error is counted.
        EXPECT_EQ(stats[lost], (stat4{1, 128, lost + 1, 0}));
    }
}

// A block 1 changed on its way, each case sent once, then good blocks.
struct badcase {
    const char* what;
    // Gets the good block as it would go on the wire: SOH, number, complement, 128 data bytes, two
    // CRC bytes.
    std::function<std::string(const std::string& w)> change;
    std::string reply;         // the receiver's first reply after the block
};

// The CRC covers the data alone, so a wrong complement or number passes it and has to be caught by
// itself. The cut-off cases leave the receiver waiting for bytes that never come.
const badcase badcases[] = {
    {"wrong complement, good check",
     [](std::string w) {
         w[2] = 0x00;
         return w;
     },
     "\x15"},
    {"bad CRC", [](std::string w) { w[10] ^= 1; return w; }, "\x15"},
    {"number two ahead",
     [](const std::string& w) { return xmblock((unsigned char)w[1] + 2, w.substr(3, 128), true); }, "\x15"},
    {"cut off after 50 data bytes", [](const std::string& w) { return w.substr(0, 53); }, "\x15"},
    {"header only", [](const std::string& w) { return w.substr(0, 1); }, "\x15"},
};

TEST_F(Xmodem, ReceiverNaksABadFirstBlock) {
    for (const badcase& c : badcases) {
        SCOPED_TRACE(c.what);
        reset();
        xmsend s;
        s.data = randbytes(256, 11);
        // Only the first sending is changed. The repeat after the NAK goes out as it is, so the
        // transfer must end with the whole file.
        s.mangle = [&c](int k, int, const std::string& w) { return k == 0 ? c.change(w) : w; };
        ASSERT_EQ(recv(s, 1), 0);
        EXPECT_EQ(s.heard.substr(0, 2), "C" + c.reply);
        EXPECT_EQ(stats[0], (stat4{1, 128, 1, 1}));
        EXPECT_EQ(get(), s.data);
    }
}

TEST_F(Xmodem, ReceiverNaksABadBlockInTheDataPhase) {
    for (const badcase& c : badcases) {
        SCOPED_TRACE(c.what);
        reset();
        xmsend s;
        s.data = randbytes(384, 12);
        uint64_t sentat = 0, nakat = 0;
        bool sent = false, naked = false;
        s.mangle = [&](int k, int, const std::string& w) {
            // `k` counts sendings from 0, so this is the first copy of block 2, and block 1 is
            // already acknowledged.
            if (k != 1) return w;
            sentat = dbl_now();
            sent = true;
            return c.change(w);
        };
        s.start();
        dbl_peer(0, [&](const std::string& x) {
            if (sent && !naked && x.find('\x15') != std::string::npos) {
                naked = true;
                nakat = dbl_now();
            }
            s.hear(x);
        });
        ASSERT_EQ(v24rcvxmodem(0, name.c_str(), 1, onpoll, onstat), 0);
        EXPECT_EQ(s.heard.substr(0, 3), "C\x06" + c.reply);
        // At least, not exactly: after a cut-off block the receiver first has to find out that the
        // rest is missing.
        EXPECT_GE(nakat - sentat, 18u) << "the NAK comes after 18 quiet ticks";
        EXPECT_EQ(stats[1], (stat4{1, 128, 2, 1}));
        EXPECT_EQ(get(), s.data);
    }
}

TEST_F(Xmodem, ReceiverNaksAfterTheLineIsQuiet) {
    xmsend s;
    s.data = randbytes(256, 13);
    uint64_t sentat = 0, nakat = 0;
    // block 2 damaged, then noise for 10 ticks
    s.mangle = [&](int k, int, std::string w) {
        if (k != 1) return w;
        sentat = dbl_now();
        // Each noise byte starts the quiet time anew. The last comes 10 ticks after the block, so
        // the NAK is due at tick 28 and no earlier.
        for (int i = 1; i <= 10; i++) dbl_rxat(0, sentat + i, "z");
        w[20] ^= 4;
        return w;
    };
    s.start();
    dbl_peer(0, [&](const std::string& x) {
        if (!nakat && x == "\x15") nakat = dbl_now();
        s.hear(x);
    });
    ASSERT_EQ(v24rcvxmodem(0, name.c_str(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(nakat - sentat, 10u + 18u) << "noise keeps the receiver from answering";
    EXPECT_EQ(get(), s.data);
}

TEST_F(Xmodem, ReceiverGivesUpAfterTenBadBlocks) {
    xmsend s;
    s.data = randbytes(384, 14);
    // After a good block 1 each answer is a sound block numbered 4. That is neither the expected 2
    // nor a repeat of 1, so it is refused every time until the tenth error ends the transfer and
    // the file is deleted.
    s.mangle = [](int k, int, const std::string& w) { return k == 0 ? w : xmblock(4, w.substr(3, 128), true); };
    EXPECT_EQ(recv(s, 1), 2);
    EXPECT_FALSE(exists());
    EXPECT_EQ(count(s.heard, 0x15), 10);
    EXPECT_EQ(count(s.heard, 0x18), 0) << "no CAN when giving up";
    EXPECT_EQ(stats.back().errn, 10);
}

TEST_F(Xmodem, ReceiverTakesALone16hForADuplicate) {
    xmsend s;
    s.data = randbytes(256, 15);
    // data phase: 16h in place of block 2, then block 2 itself after the ACK
    s.mangle = [&s](int k, int, const std::string& w) {
        if (k != 1) return w;
        s.cur = 1;   // the engine's ACK moves the sender on to block 2 again
        s.off = 0;
        return std::string("\x16");
    };
    ASSERT_EQ(recv(s, 1), 0);
    EXPECT_EQ(s.heard.substr(0, 3), "C\x06\x06");
    EXPECT_EQ(stats[1], (stat4{1, 128, 2, 0}));
    EXPECT_EQ(get(), s.data) << "nothing written for it";
}

TEST_F(Xmodem, ReceiverStartPhaseFailures) {
    for (std::string first : {std::string("\x16"), std::string("\x18"), std::string("x"),
                              xmblock(0, std::string(128, 'h'), true)}) {
        reset();
        xmsend s;
        s.data = "abc";
        s.mangle = [&first](int k, int, const std::string& w) { return k == 0 ? first : w; };
        ASSERT_EQ(recv(s, 1), 0);
        EXPECT_EQ(s.heard.substr(0, 2), "CC") << "asked again";
        // Only the whole block numbered 0 sets a block size; after the single bytes it is still 0.
        // A CAN does not stop the receiver in this phase but counts as one failed request.
        EXPECT_EQ(stats[0], (stat4{1, first.size() > 1 ? 128 : 0, 1, 1}));
        EXPECT_EQ(get(), padded("abc"));
    }
}

TEST_F(Xmodem, ReceiverLoneAckIsNoBlock) {
    xmsend s;
    s.data = randbytes(384, 16);
    s.mangle = [](int k, int, const std::string& w) {
        // Only the header byte changes; the rest of the block follows as noise. The receiver must
        // not take the 06h for a block and write its buffer, still holding block 1, a second time.
        if (k == 1) return "\x06" + w.substr(1);   // block 2's header damaged into ACK
        return w;
    };
    ASSERT_EQ(recv(s, 1), 0);
    EXPECT_EQ(get(), s.data) << "block 1's data must not stand in for block 2";
}

TEST_F(Xmodem, ReceiverCutOffBlockThatPassesItsCheck) {
    // SOH 01 FE and silence: no data and no check read add up to a "correct" CRC
    xmsend s;
    s.data = randbytes(256, 17);
    // With no data the CRC register stays 0, which equals a check value that was never received.
    // Only the missing bytes tell this from a good block.
    s.mangle = [](int k, int, const std::string& w) { return k == 1 ? w.substr(0, 3) : w; };
    ASSERT_EQ(recv(s, 1), 0);
    EXPECT_EQ(get(), s.data);
    EXPECT_EQ(count(s.heard, 0x15), 1);
}

TEST_F(Xmodem, ReceiverStopsOnCan) {
    xmsend s;
    s.data = randbytes(384, 18);
    // The CAN comes in place of block 2. In the data phase it ends the transfer at once, and the
    // file with block 1 in it is deleted.
    s.mangle = [](int k, int, const std::string& w) { return k == 1 ? std::string("\x18") : w; };
    EXPECT_EQ(recv(s, 1), 2);
    EXPECT_FALSE(exists());
    EXPECT_EQ(stats.back(), (stat4{1, 128, 2, 10}));
    EXPECT_EQ(polls, 1) << "the start phase polls only after a failure";
    EXPECT_EQ(count(s.heard, 0x18), 0);
}

TEST_F(Xmodem, ReceiverAbort) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "data phase" : "start phase");
        reset();
        abortat = 1;   // the first poll: after one failed request, or after block 2
        xmsend s;
        s.data = randbytes(384, 19);
        s.answers_c = started;
        EXPECT_EQ(recv(s, 1), 2);
        EXPECT_FALSE(exists());
        // In the start phase two CANs follow the request. In the data phase block 2 is still
        // acknowledged before four go out.
        EXPECT_EQ(s.heard, started ? "C\x06\x06\x18\x18\x18\x18" : "C\x18\x18");
        EXPECT_EQ(stats.size(), started ? 2u : 1u);
    }
}

TEST_F(Xmodem, ReceiverAbortCancelsAtOnceAndAfterTheDrain) {
    xmsend s;
    s.data = randbytes(384, 20);
    s.lag = 5;     // block 3 comes 5 ticks after the ACK of block 2
    atstat = [] {
        // The status call comes just before its poll, so the next poll is the one that has to
        // answer yes.
        if (stats.size() == 2) abortat = polls + 1;   // the poll after block 2's status
    };
    uint64_t ackat = 0;
    std::vector<uint64_t> canat;
    int acks = 0;
    s.start();
    dbl_peer(0, [&](const std::string& x) {
        for (char c : x) {
            if (c == '\x06' && ++acks == 2) ackat = dbl_now();
            if (c == '\x18') canat.push_back(dbl_now());
        }
        s.hear(x);
    });
    EXPECT_EQ(v24rcvxmodem(0, name.c_str(), 1, onpoll, onstathook), 2);
    EXPECT_TRUE(s.cancelled);
    ASSERT_EQ(canat.size(), 4u);
    EXPECT_EQ(canat[1] - ackat, 0u) << "two CANs right after the ACK";
    // Block 3 is already on its way when the first pair goes out. It arrives at tick 5, and 9
    // quiet ticks later, at 14, the second pair follows.
    EXPECT_EQ(canat[3] - ackat, 5u + 9u) << "two more once block 3 is over and 9 ticks were quiet";
}

// The abort poll answers yes from virtual time stopat on.
uint64_t stopat;
// Unlike onpoll() this goes on answering yes, so it makes no difference how often a phase polls.
int pollclock() { return dbl_now() >= stopat; }

// Esc acts within a second (18 ticks) in every phase of both directions,
// though a phase waits ten seconds for its answer.
TEST_F(Xmodem, AbortActsWithinASecondWhileAWaitLasts) {
    enum { nobody, stalls, eot };
    struct {
        const char* what;
        bool sending;
        int peer;
    } cases[] = {
        {"receive, nobody sends", false, nobody},
        {"receive, the sender stalls after block 2", false, stalls},
        {"send, nobody asks", true, nobody},
        {"send, the receiver stalls after block 2", true, stalls},
        {"send, the EOT gets no answer", true, eot},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // In the sender's start phase the attempts end at ticks 182 and 364, so 500 falls in the
        // middle of a wait. A poll made only between waits would come too late.
        stopat = dbl_now() + 500;
        std::vector<uint64_t> canat;
        xmsend s;
        xmrecv r;
        std::function<void(const std::string&)> far = [](const std::string&) {};
        if (c.peer != nobody && !c.sending) {
            s.data = randbytes(1000, 31);
            // An empty string means that nothing is sent: from block 3 on the sender is silent,
            // repeats included.
            s.mangle = [](int, int blkn, const std::string& w) { return blkn >= 3 ? std::string() : w; };
            s.start();
            far = [&](const std::string& x) { s.hear(x); };
        } else if (c.peer != nobody) {
            if (c.peer == stalls) r.reply = [](int k, const xmseen&) { return k >= 2 ? "" : "\x06"; };
            if (c.peer == eot) r.eotreply = [](int) { return std::string(); };
            r.start();
            far = [&](const std::string& x) { r.heard(x); };
        }
        // The receiver's bytes are all its own; a sender's CAN is one that
        // the far receiver finds outside the blocks.
        dbl_peer(0, [&](const std::string& x) {
            // Block data is random and may contain 18h, so for a sending engine the test goes by
            // the count of CANs that the far receiver recognised.
            int before = r.cans;
            far(x);
            if (!c.sending) {
                for (char b : x)
                    if (b == '\x18') canat.push_back(dbl_now());
            } else if (r.cans > before || (c.peer == nobody && x.find('\x18') != std::string::npos)) {
                canat.push_back(dbl_now());
            }
        });
        int res;
        if (c.sending) {
            // One short block brings the sender to its EOT quickly; the 1000 bytes make eight
            // blocks, enough to stall after the second.
            put(c.peer == eot ? "one block" : randbytes(1000, 32));
            res = v24sendxmodem(0, name.c_str(), 0, pollclock, onstat);
        } else {
            res = v24rcvxmodem(0, name.c_str(), 1, pollclock, onstat);
        }
        EXPECT_EQ(res, 2);
        if (!c.sending) {
            EXPECT_LE(dbl_now() - stopat, 18u) << "the whole stop within a second";
        }
        ASSERT_FALSE(canat.empty());
        EXPECT_GE(canat[0], stopat);
        EXPECT_LE(canat[0] - stopat, 18u) << "the cancel within a second";
        // Makes sure that the abort fell into the stall and not into some earlier phase.
        if (c.peer == stalls && c.sending) {
            EXPECT_GE(r.blocks.size(), 3u) << "the stall came";
        }
        if (c.peer == eot) {
            EXPECT_GE(r.eots, 1) << "the stall came";
        }
        lineback();
    }
}

// A line that never falls quiet - noise, or a sender at another speed -
// holds no wait of the receiver: Esc acts within a second and the far end
// is told; the wait for a quiet line before the second CANs lasts two
// seconds at the most. (The sender takes noise for no start and gives up.)
TEST_F(Xmodem, AbortOnALineThatNeverFallsQuiet) {
    uint64_t t0 = dbl_now();
    // Four bytes in each of 2999 ticks, so there is never a quiet tick before the abort.
    for (int i = 1; i < 3000; i++) dbl_rxat(0, t0 + i, "xxxx");
    stopat = t0 + 100;
    dbl_peer(0, [](const std::string&) {});
    EXPECT_EQ(v24rcvxmodem(0, name.c_str(), 1, pollclock, onstat), 2);
    // 100 ticks up to the abort, 18 to act on it, 36 for the wait before the second pair of CANs,
    // and 2 to spare.
    EXPECT_LE(dbl_now() - t0, 100u + 18 + 36 + 2) << "not the 3000 ticks of the noise";
    EXPECT_NE(dbl_tx(0).find("\x18\x18"), std::string::npos) << "the far end told";
    lineback();
}

// A port whose device goes away ends the transfer within a second with
// result 5, in either direction and any phase; on a port without a device
// nothing starts: no file is made, nothing is sent.
TEST_F(Xmodem, LineGoneEndsTheTransfer) {
    struct {
        const char* what;
        bool sending;
        long goneat;   // virtual time the device goes, -1: gone before the start
    } cases[] = {
        {"receive, gone before", false, -1},
        {"receive, gone during the blocks", false, 300},
        {"send, gone before", true, -1},
        {"send, gone during the blocks", true, 300},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        uint64_t t0 = dbl_now();
        if (c.goneat < 0) uart_gone(0, true);
        else dbl_at(t0 + c.goneat, [] { uart_gone(0, true); });
        xmsend s;
        xmrecv r;
        uint64_t endat = 0;
        int res;
        if (c.sending) {
            // Without this silence the transfer would be over long before tick 300, since blocks
            // that are answered at once take no virtual time.
            r.reply = [](int k, const xmseen&) { return k >= 2 ? "" : "\x06"; };   // then silence
            r.start();
            put(randbytes(2000, 41));
            res = v24sendxmodem(0, name.c_str(), 0, onpoll, onstat);
        } else {
            s.data = randbytes(2000, 42);
            s.mangle = [](int, int blkn, const std::string& w) { return blkn >= 3 ? std::string() : w; };
            s.start();
            res = v24rcvxmodem(0, name.c_str(), 1, onpoll, onstat);
        }
        endat = dbl_now();
        EXPECT_EQ(res, 5);
        if (c.goneat < 0) {
            EXPECT_EQ(endat, t0) << "at once";
            EXPECT_EQ(dbl_tx(0), "") << "nothing sent";
            if (!c.sending) {
                EXPECT_FALSE(exists());
            }
        } else {
            EXPECT_LE(endat - (t0 + c.goneat), 18u) << "within a second";
            lineback();
        }
        if (!c.sending) {
            // Checks the whole directory, so that a file under another name would be noticed too.
            // When sending, the test's own file lies there.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << "nothing left";
        }
        // Gives the port its device back before the next case.
        uart_gone(0, false);
    }
}

struct wfail {
    int err;
    int answer;   // of the critical-error handler: 0 ignore, 1 retry
    int acks;     // the file call after this many ACKs fails
    int result;
};

// The 384 bytes are three blocks. After three ACKs the next call on the file is the one at the
// EOT, so a failure there must still reach the sender as a cancel, not as an ACK.
const wfail wfails[] = {
    {ENOSPC, 0, 1, 4},   // block 2's write
    {EIO, 0, 1, 4},
    {EIO, 1, 1, 0},      // a retry that works
    {ENOSPC, 0, 3, 4},   // the file's last bytes, when the EOT comes
};

int answer24;
int on24(int) { return answer24; }

TEST_F(Xmodem, ReceiverWriteFailure) {
    for (const wfail& c : wfails) {
        SCOPED_TRACE("errno " + std::to_string(c.err) + " answer " + std::to_string(c.answer) + " after " +
                     std::to_string(c.acks) + " ACKs");
        reset();
        answer24 = c.answer;
        pc_set24(on24);
        xmsend s;
        s.data = randbytes(384, 21);
        s.start();
        int seen = 0;
        dbl_peer(0, [&](const std::string& x) {
            s.hear(x);
            // Arms one failure while the chosen ACK is going out, so it hits the next file call.
            // As it happens only once, a retry succeeds.
            if (count(x, 0x06) && ++seen == c.acks) dos_inject(c.err, 1);
        });
        EXPECT_EQ(v24rcvxmodem(0, name.c_str(), 1, onpoll, onstat), c.result);
        if (c.result == 4) {
            EXPECT_FALSE(exists()) << "nothing left behind";
            EXPECT_EQ(count(s.heard, 0x06), c.acks) << "no ACK for what failed";
            // Before the CANs the receiver sent one 'C' and `acks` ACKs, hence the offset.
            EXPECT_EQ(s.heard.substr(1 + c.acks), std::string(4, 0x18)) << "the sender cancelled, nothing else";
            EXPECT_EQ((int)stats.size(), c.acks) << "no status after the failed write";
            EXPECT_FALSE(s.done) << "the sender does not take it for done";
        } else {
            EXPECT_EQ(get(), s.data);
        }
        pc_set24(nullptr);
    }
}

// The file-size limit, met as a full disk is: the file takes the blocks
// into its buffer, and the failure comes when they go out. An old file of
// the name stays as it was, and nothing stays beside it.
TEST_F(Xmodem, ReceiverPastTheSizeLimit) {
    for (size_t size : {384, 20000}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        reset();
        put("old");
        xmsend s;
        s.data = randbytes(size, 23);
        struct rlimit was;
        getrlimit(RLIMIT_FSIZE, &was);
        struct rlimit lim = was;
        // Only the soft limit is lowered, so the process may raise it again afterwards.
        lim.rlim_cur = 100;
        // SIGXFSZ would end the test program by default; ignored, it lets the write fail with an
        // error that the engine can report.
        auto sig = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lim);
        int res = recv(s, 1);
        // The limit holds for the whole process, so it is lifted before the checks below, which
        // may write output of their own.
        setrlimit(RLIMIT_FSIZE, &was);
        signal(SIGXFSZ, sig);
        EXPECT_EQ(res, 4);
        EXPECT_EQ(get(), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        EXPECT_FALSE(s.done) << "the sender does not take it for done";
        // 384 bytes would take 3 ACKs and one for the EOT, 20000 bytes 157 and one. Fewer than
        // that must have gone out.
        EXPECT_LT(count(s.heard, 0x06), (int)(size + 127) / 128 + 1) << "not every block and the EOT acknowledged";
    }
}

TEST_F(Xmodem, ReceiverWriteFailureOnTheFirstBlock) {
    xmsend s;
    s.data = "abc";
    s.start();
    dbl_peer(0, [&](const std::string& x) {
        s.hear(x);
        // The file is created before the first request goes out, so the failure armed while the
        // 'C' is sent meets the write of block 1.
        dos_inject(ENOSPC, 1);
    });
    EXPECT_EQ(v24rcvxmodem(0, name.c_str(), 1, onpoll, onstat), 4);
    EXPECT_FALSE(exists());
    EXPECT_EQ(s.heard, "C\x18\x18\x18\x18");
    EXPECT_TRUE(stats.empty());
}

// The sender, waiting for the first request, is told at once.
TEST_F(Xmodem, ReceiverFileThatCannotBeCreated) {
    // The directory "no" does not exist, so the file cannot be made. The line carries only the
    // CANs, without any start request.
    EXPECT_EQ(v24rcvxmodem(0, (dir / "no" / "such").string().c_str(), 1, onpoll, onstat), 4);
    EXPECT_EQ(dbl_tx(0), std::string(4, CAN));
    EXPECT_EQ(dbl_line(0).lcr, 0x1A) << "the line format is restored";
}

TEST_F(Xmodem, ReceiverChecksumBlocks) {
    xmsend s;
    s.data = randbytes(300, 22);
    s.mangle = [](int k, int, const std::string& w) {
        if (k != 1) return w;
        std::string b = w;
        // The last byte of a checksum block is the sum itself, so the data arrives whole and only
        // the check is wrong.
        b[b.size() - 1] ^= 0x40;
        return b;
    };
    ASSERT_EQ(recv(s, 0), 0);
    EXPECT_FALSE(s.crc);
    // The first NAK is the start request for checksum blocks, the second refuses the damaged block
    // 2.
    EXPECT_EQ(s.heard.substr(0, 3), "\x15\x06\x15");
    EXPECT_EQ(get(), padded(s.data));
}

}  // namespace
