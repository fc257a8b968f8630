// The port driver: the receive queue, waits on the virtual clock, line
// parameters in the UART registers, the control lines.
#include <gtest/gtest.h>

#include "dbl/dbl.h"
#include "rq5lib.h"

using namespace rq5;

namespace {

// Checks the serial port driver against a simulated line and clock. Bytes given to dbl_rx wait on
// the line until dbl_deliver, or a driver call that waits, moves them into the receive queue, and
// that happens only while v24setintr has a handler installed. The tests then read them with the
// v24 calls and compare counts and contents. For the other direction dbl_tx shows what was sent,
// and dbl_line and the UART registers show how the line is set.
std::string bytes(int n, char c = 'a') { return std::string(n, c); }

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset(1000);
        // Needed before a test can receive anything; it also starts the test with an empty queue.
        v24setintr(0);
    }
    void TearDown() override { v24clintr(0); }
    // A timeout of 0 makes v24getc return at once when the queue is empty, so asking for more than
    // is there gives what there is. The tests use this to drain the queue and to prove that
    // nothing is left.
    std::string take(int n) {
        std::string s;
        unsigned char c;
        while (n-- > 0 && v24getc(0, &c, 0)) s += (char)c;
        return s;
    }
};

TEST_F(Driver, QueueCountsAcrossTheWrap) {
    dbl_rx(0, bytes(2040));
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2040);
    EXPECT_EQ(take(2040).size(), 2040u);
    // The ring has 2048 places, so 13 bytes written from index 2040 on end at 2040 + 13 - 2048 =
    // 5. The write index is now below the read index, and the count must still come out as 13.
    dbl_rx(0, bytes(13, 'b'));
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 13) << "rd 2040, wr 5";
    EXPECT_EQ(take(13), bytes(13, 'b'));
    EXPECT_TRUE(v24qempty(0));
}

TEST_F(Driver, FullQueueHoldsTheLineAndLosesNothing) {
    std::string sent;
    // The letters repeat every 26 bytes, which does not divide 2048, so losing or repeating a
    // whole ring's worth would shift the text and be seen.
    for (int i = 0; i < 5000; i++) sent += (char)('A' + i % 26);
    dbl_rx(0, sent);
    dbl_deliver();
    // One place fewer than the ring has, as a full ring must not look like an empty one.
    EXPECT_EQ(v24qsize(0), 2047);
    EXPECT_EQ(dbl_rxpending(0), 5000 - 2047) << "the rest waits on the line";
    std::string got = take(10);
    EXPECT_EQ(got, sent.substr(0, 10)) << "oldest first";
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2037) << "the line stays stopped until there is room for more";
    // Together with the first ten this frees 1110 places, which is enough for the line to start
    // again; ten alone were not.
    got += take(1100);
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2047) << "then it goes on";
    for (;;) {
        std::string part = take(3000);
        if (part.empty()) break;
        got += part;
        dbl_deliver();
    }
    EXPECT_EQ(got, sent);
}

TEST_F(Driver, ClearLetsAStoppedLineGoOn) {
    dbl_rx(0, bytes(3000));
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2047);
    // Clearing also has to restart the stopped line, or the other 953 bytes would never come.
    v24qclear(0);
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 3000 - 2047);
}

TEST_F(Driver, ClearDiscardsAndSetintrResets) {
    dbl_rx(0, "abc");
    dbl_deliver();
    v24qclear(0);
    EXPECT_TRUE(v24qempty(0));
    dbl_rx(0, "def");
    dbl_deliver();
    v24clintr(0);
    EXPECT_EQ(v24qsize(0), 3) << "removing the handler keeps the queue";
    v24setintr(0);
    EXPECT_EQ(v24qsize(0), 0);
}

TEST_F(Driver, BytesWaitWhileNoHandlerIsInstalled) {
    v24clintr(0);
    dbl_rx(0, "early");
    dbl_deliver();
    EXPECT_EQ(dbl_rxpending(0), 5);
    v24setintr(0);
    dbl_deliver();
    EXPECT_EQ(take(5), "early");
}

TEST_F(Driver, GetcWaits) {
    unsigned char c = 'x';
    EXPECT_EQ(v24getc(0, &c, 0), 0);
    // On a timeout the byte is set to 0 and not left as it was. A received NUL looks the same, so
    // a caller has to go by the return value.
    EXPECT_EQ(c, 0);
    uint64_t t0 = dbl_now();
    EXPECT_EQ(v24getc(0, &c, 18), 0);
    EXPECT_EQ(dbl_now() - t0, 18u);
    dbl_rxat(0, dbl_now() + 5, "z");
    t0 = dbl_now();
    // Returns as soon as the byte is there, after 5 ticks, without using up the 18 allowed.
    EXPECT_EQ(v24getc(0, &c, 18), 1);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(dbl_now() - t0, 5u);
}

TEST_F(Driver, GetsStopsAfterTheEndByteOrSilence) {
    unsigned char buf[8];
    dbl_rx(0, "AB\rC");
    EXPECT_EQ(v24gets(0, buf, 6, '\r'), 3);
    EXPECT_EQ(std::string((char*)buf, 3), "AB\r");
    // Drops the C that came after the end byte, which would otherwise stand before the next AB.
    v24qclear(0);
    dbl_rx(0, "AB");
    // The end byte stored after silence is not counted: the result is 2 while three bytes are
    // written. The buffer must have room for it.
    EXPECT_EQ(v24gets(0, buf, 6, '\r'), 2);
    EXPECT_EQ(std::string((char*)buf, 3), "AB\r") << "the end byte is stored after the B";
}

TEST_F(Driver, GetarrayCountsWhatCame) {
    unsigned char buf[10];
    // Filled with something other than 0, so that the 0 at index 4 can only have been written by
    // the call.
    std::fill(buf, buf + 10, 0xEE);
    dbl_rx(0, "1234");
    EXPECT_EQ(v24getarray(0, buf, 10), 4);
    EXPECT_EQ(buf[4], 0);
}

TEST_F(Driver, SkipDropsWhatAPeekShowedAndLetsAStoppedLineGoOn) {
    std::string sent;
    for (int i = 0; i < 5000; i++) sent += (char)('A' + i % 26);
    dbl_rx(0, sent);
    dbl_deliver();
    ASSERT_EQ(v24qsize(0), 2047) << "a full ring stops the line";
    unsigned char buf[16];
    ASSERT_EQ(v24peek(0, 0, buf, 10), 10);
    EXPECT_EQ(v24skip(0, 10), 10);
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2037) << "too little room to go on yet";
    EXPECT_EQ(v24skip(0, 1100), 1100);
    dbl_deliver();
    EXPECT_EQ(v24qsize(0), 2047) << "room made by a skip lets the line go on";
    // 10 and 1100 bytes were skipped, so the next one is at 1110. Taking three leaves 2047 - 3 =
    // 2044, which is all that the oversized skip below can drop.
    EXPECT_EQ(take(3), sent.substr(1110, 3)) << "the next byte is the one after those dropped";
    EXPECT_EQ(v24skip(0, -1), 0);
    EXPECT_EQ(v24skip(0, 5000), 2044) << "only what the ring holds";
    EXPECT_EQ(v24skip(0, 1), 0);
    dbl_deliver();
    // 5000 - 1113 - 2044 = 1843 bytes, which fit into the emptied ring at once. One more is asked
    // for below to show that nothing follows them.
    int rest = 5000 - 1113 - 2044;
    EXPECT_EQ(v24qsize(0), rest);
    EXPECT_EQ(take(rest + 1), sent.substr(5000 - rest)) << "nothing lost behind the skip";
}

// A look at what waits, from any offset, over the ring's end as well.
TEST_F(Driver, PeekShowsWhatWaitsAcrossTheRingsEnd) {
    dbl_rx(0, std::string(2000, 'x'));
    dbl_deliver();
    // Moves the read index to 2000 without emptying the ring by a clear, so that the next 300
    // bytes lie across its end.
    ASSERT_EQ(v24skip(0, 2000), 2000);
    std::string data;
    for (int i = 0; i < 300; i++) data += (char)i;
    dbl_rx(0, data);   // from 48 bytes before the ring's end on
    dbl_deliver();
    // The ring's end is at offset 48: {47, 2} has one byte on either side and {48, 5} starts just
    // behind it. {290, 50} asks for more than is left and gets 10, and {300, 1} starts at the end
    // and gets none.
    struct { int off, n; } cases[] = {{0, 300}, {10, 100}, {40, 20}, {47, 2}, {48, 5}, {290, 50}, {300, 1}, {0, 0}};
    for (auto c : cases) {
        unsigned char buf[400];
        int k = v24peek(0, c.off, buf, c.n);
        EXPECT_EQ(std::string((char*)buf, k), data.substr(c.off, c.n)) << c.off << " " << c.n;
    }
    EXPECT_EQ(v24qsize(0), 300) << "a look takes nothing";
}

TEST_F(Driver, SendingGoesOutInOrder) {
    v24sends(0, "");
    EXPECT_EQ(dbl_tx(0), "");
    v24putc(0, 'a');
    v24sends(0, "bc");
    const unsigned char arr[] = {0, 0xFF, 'd'};
    v24sendarray(0, arr, 3);
    v24sendarray(0, arr, -1);
    v24printf(0, "%d-%s", 42, "x");
    // The length is given because the text contains a NUL, which would end it after "abc". The
    // literal is split after \xFF since the d would otherwise count as another hex digit.
    EXPECT_EQ(dbl_tx(0), std::string("abc\0\xFF" "d42-x", 10));
}

TEST_F(Driver, PrintfIsBoundedByItsBuffer) {
    std::string big(1000, 'q');
    v24printf(0, "%s", big.c_str());
    // What is longer than the buffer is cut, not sent in pieces: 255 characters and the
    // terminating NUL.
    EXPECT_EQ(dbl_tx(0), std::string(255, 'q'));
}

struct lineset {
    long speed;
    int dbits, parity, stopbits;
    int divisor, lcr;
    long back;   // speed read back
};

// The divisor is 115200 / speed, so 300 gives 384. The line control byte holds data bits - 5 in
// its low two bits, 0x04 for two stop bits, 0x08 for parity and 0x10 for even: 7 bits with even
// parity and one stop bit make 0x02 + 0x08 + 0x10 = 0x1A.
const lineset linesets[] = {
    {4800, 8, 0, 1, 24, 0x03, 4800},
    {9600, 7, 1, 1, 12, 0x1A, 9600},
    {9600, 7, 2, 2, 12, 0x0E, 9600},
    {300, 5, 0, 1, 384, 0x00, 300},
    {1200, 6, 0, 2, 96, 0x05, 1200},
    {115200, 8, 1, 2, 1, 0x1F, 115200},
    {16457, 8, 0, 1, 0, 0x03, 16457},   // no divisor of the 8250's clock: the latch shows 0
};

TEST_F(Driver, SetcomWritesDivisorAndLineControl) {
    for (const lineset& l : linesets) {
        v24setcom(0, l.speed, l.dbits, l.parity, l.stopbits);
        int b = v24base(0);
        EXPECT_EQ(pc_inb(b + 3), l.lcr) << l.speed;
        // Bit 0x80 makes the first two registers show the divisor latch instead of data and
        // interrupt enable. It has to be cleared again afterwards, or later accesses would hit the
        // latch.
        pc_outb(b + 3, l.lcr | 0x80);
        int div = pc_inb(b) | pc_inb(b + 1) << 8;
        pc_outb(b + 3, l.lcr);
        EXPECT_EQ(div, l.divisor) << l.speed;
        long sp;
        int db, pa, sb;
        v24getcom(0, &sp, &db, &pa, &sb);
        EXPECT_EQ(sp, l.back);
        EXPECT_EQ(db, l.dbits);
        EXPECT_EQ(pa, l.parity);
        EXPECT_EQ(sb, l.stopbits);
        dbl_linestate s = dbl_line(0);
        EXPECT_EQ(s.speed, l.back) << "the device follows";
        EXPECT_EQ(s.lcr, l.lcr);
    }
}

// Any speed goes to the device and reads back as it was set, also where
// no divisor of the 8250's clock gives it: a transfer that saves and
// restores the line keeps it.
TEST_F(Driver, FastAndOddSpeedsReadBackAsSet) {
    const long speeds[] = {38400, 57600, 230400, 460800, 921600, 250000, 1000000,
                           3000000, 74880, 31250, 16451, 1234567};
    for (long speed : speeds) {
        SCOPED_TRACE(speed);
        v24setcom(0, speed, 8, 0, 1);
        long sp;
        int db, pa, sb;
        v24getcom(0, &sp, &db, &pa, &sb);
        EXPECT_EQ(sp, speed);
        EXPECT_EQ(dbl_line(0).speed, speed) << "the device follows";
        // Another speed in between, so that the last check can only pass if setting the saved
        // values really changed the line back.
        v24setcom(0, 4800, 8, 0, 1);
        v24setcom(0, sp, db, pa, sb);
        EXPECT_EQ(dbl_line(0).speed, speed) << "restored as read";
    }
}

// Mark and space parity are stick parity, and read back as such.
TEST_F(Driver, MarkAndSpaceParity) {
    // 0x20 is the stick bit: with parity on, 0x2B holds the parity bit at 1 and 0x3B, which adds
    // 0x10, at 0. An unknown parity such as 7 is set as odd and reads back as 2.
    const struct {
        int parity, lcr;
    } cases[] = {{3, 0x2B}, {4, 0x3B}, {1, 0x1B}, {2, 0x0B}, {0, 0x03}, {7, 0x0B}};
    for (auto& c : cases) {
        v24setcom(0, 9600, 8, c.parity, 1);
        EXPECT_EQ(pc_inb(v24base(0) + 3), c.lcr) << c.parity;
        long sp;
        int db, pa, sb;
        v24getcom(0, &sp, &db, &pa, &sb);
        EXPECT_EQ(pa, c.parity == 7 ? 2 : c.parity);
        EXPECT_EQ(dbl_line(0).lcr, c.lcr);
    }
}

TEST_F(Driver, DivisorZeroReadsAsSpeedZero) {
    v24setcom(0, 0, 8, 0, 1);
    long sp;
    int db, pa, sb;
    v24getcom(0, &sp, &db, &pa, &sb);
    EXPECT_EQ(sp, 0);
}

TEST_F(Driver, ReadingTheLineDoesNotSetItAgain) {
    v24setcom(0, 9600, 8, 0, 1);
    // Counts how often the device was set. Comparing the settings alone would not show a needless
    // second setting with the same values.
    int before = dbl_line(0).setlines;
    long sp;
    int db, pa, sb;
    for (int i = 0; i < 3; i++) v24getcom(0, &sp, &db, &pa, &sb);
    EXPECT_EQ(dbl_line(0).setlines, before);
}

TEST_F(Driver, ControlLines) {
    EXPECT_EQ(s1(0, 1), 1);
    EXPECT_EQ(s1(0, 2), 1);
    EXPECT_EQ(dbl_line(0).mcr & 0x01, 0x01);
    EXPECT_EQ(s2(0, 1), 1);
    EXPECT_EQ(s2(0, 2), 2);
    EXPECT_EQ(dbl_line(0).mcr, 0x03);
    EXPECT_EQ(s1(0, 0), 0);
    EXPECT_EQ(s1(0, 2), 0);
    EXPECT_EQ(s1(0, 5), 0);
    EXPECT_EQ(dbl_line(0).mcr, 0x02);
    EXPECT_EQ(s2(0, 0), 0);
    EXPECT_EQ(s2(0, 2), 0);
    // The register keeps 0x08, which on a PC lets the UART's interrupt through, while the state
    // from dbl_line, equal to just 0x02 above, leaves it out.
    EXPECT_EQ(pc_inb(v24base(0) + 4) & 0x08, 0x08) << "OUT2 stays the driver's";
}

TEST_F(Driver, BreakHoldsEighteenTicks) {
    v24setcom(0, 9600, 8, 0, 1);
    int lcr = pc_inb(v24base(0) + 3);
    uint64_t t0 = dbl_now();
    v24sendbreak(0);
    // 18 timer ticks are about one second. Afterwards the line control byte must be as before, or
    // the line would stay in the break.
    EXPECT_EQ(dbl_now() - t0, 18u);
    EXPECT_EQ(pc_inb(v24base(0) + 3), lcr);
    v24space(0);
    EXPECT_EQ(dbl_line(0).lcr & 0x40, 0x40) << "the device sees the break";
    v24mark(0);
    EXPECT_EQ(dbl_line(0).lcr & 0x40, 0);
}

TEST_F(Driver, InstalledPutsTheLineBack) {
    v24setcom(0, 2400, 7, 1, 1);
    EXPECT_EQ(v24installed(0), 1);
    long sp;
    int db, pa, sb;
    v24getcom(0, &sp, &db, &pa, &sb);
    EXPECT_EQ(sp, 2400);
    EXPECT_EQ(db, 7);
    EXPECT_EQ(pa, 1);
}

// Not on the fixture, because that installs a handler for port 0, and here port 0 must have none.
TEST(DriverPorts, EachPortHasItsOwnQueue) {
    dbl_reset();
    v24setintr(1);
    dbl_rx(1, "two");
    dbl_rx(0, "one");
    dbl_deliver();
    EXPECT_EQ(v24qsize(1), 3);
    EXPECT_EQ(v24qsize(0), 0) << "COM1 has no handler";
    v24clintr(1);
}

}  // namespace
