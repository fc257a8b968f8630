// loop.cpp - the loopback plug, driven through the driver and the UART model.
#include <gtest/gtest.h>

#include <string>

#include "rq5lib.h"
#include "line.h"
#include "pty.h"

using namespace rq5;

namespace {

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RQ5TERM_COM1", "loop", 1);
        pc_inb(0x3FB);
        ASSERT_EQ(pc_portmsg(0), nullptr);
        v24setintr(0);
    }
    void TearDown() override {
        uart_closeall();
        unsetenv("RQ5TERM_COM1");
    }
};

TEST_F(Loop, SentBytesComeBack) {
    v24sends(0, "hello, plug");
    uart_flush();
    ASSERT_TRUE(waitfor([] { return v24qsize(0) == 11; }));
    std::string got;
    while (v24qsize(0)) got += (char)v24qget(0);
    EXPECT_EQ(got, "hello, plug");
}

TEST_F(Loop, DtrMakesCarrierAndDsrRtsMakesCts) {
    const struct {
        int dtr, rts, msr;
    } cases[] = {{0, 0, 0x00}, {1, 0, 0xA0}, {0, 1, 0x10}, {1, 1, 0xB0}, {0, 0, 0x00}};
    for (auto& c : cases) {
        s1(0, c.dtr);
        s2(0, c.rts);
        EXPECT_EQ(pc_inb(0x3FE) & 0xF0, c.msr) << "DTR " << c.dtr << " RTS " << c.rts;
    }
}

// More than the queue holds, sent at once: the plug keeps what the queue
// cannot take and every byte comes back in order.
TEST_F(Loop, FullQueueLosesNothing) {
    std::string out;
    for (int i = 0; i < 100000; i++) out += (char)(i * 7 + i / 256);
    v24sendarray(0, (const unsigned char*)out.data(), (int)out.size());
    uart_flush();
    int stalls = uart_stalls(0);
    std::string got = takeslowly(0, out.size());
    EXPECT_GT(uart_stalls(0) - stalls, 10) << "the queue never stopped the plug";
    EXPECT_TRUE(got == out) << "came back " << got.size() << " of " << out.size();
}

}  // namespace
