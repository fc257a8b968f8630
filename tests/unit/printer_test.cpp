// Printer echo on the recording printer: the status check and what happens
// when the printer is not ready.
#include <gtest/gtest.h>

#include "dbl/dbl.h"
#include "kolvant.h"

using namespace std::string_literals;

namespace {

class Printer : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
    }
    void TearDown() override { finish(); }
};

struct statuscase {
    int status;
    int ready;
};

// Only selected (10h) and out of paper (20h) count.
const statuscase statuscases[] = {
    {0x90, 1}, {0x10, 1}, {0xD0, 1}, {0x18, 1}, {0x11, 1}, {0xDF, 1},
    {0x30, 0}, {0xB0, 0}, {0x20, 0}, {0x00, 0}, {0x80, 0}, {0xEF, 0},
};

TEST_F(Printer, ReadyIsSelectedWithPaper) {
    for (const statuscase& s : statuscases) {
        dbl_prnstatus(s.status);
        EXPECT_EQ(prn_ok(), s.ready) << std::hex << s.status;
    }
}

TEST_F(Printer, PrintsTheLowByte) {
    hardcpy = 1;
    statflag = 0;
    printc('A');
    printc(0x10D);
    printc(0xFF);
    EXPECT_EQ(dbl_printed(), "A\r\xff");
    EXPECT_EQ(hardcpy, 1);
    EXPECT_EQ(statflag, 0);
}

// True while some row of the screen holds `text`.
bool onscreen(const std::string& text) {
    for (int r = 0; r < 25; r++)
        if (dbl_row(r).find(text) != std::string::npos) return true;
    return false;
}

TEST_F(Printer, NotReadySwitchesTheEchoOff) {
    for (int status : {0x00, 0x30}) {
        hardcpy = 1;
        statflag = 0;
        dbl_prnstatus(status);
        dbl_keyat(dbl_now() + 20, K_ESC);   // the answer to the error box
        bool shown = false;
        dbl_onwait([&] { shown = shown || onscreen("Printer not ready"); });
        uint16_t before[1920];   // the terminal area; the clock may move meanwhile
        std::copy(pc_vram, pc_vram + 1920, before);
        printc('A');
        dbl_onwait(nullptr);
        EXPECT_TRUE(shown) << std::hex << status;
        EXPECT_EQ(dbl_keysleft(), 0) << "Esc closed the box";
        EXPECT_EQ(dbl_printed(), "") << std::hex << status;
        EXPECT_EQ(hardcpy, 0) << std::hex << status;
        EXPECT_EQ(statflag, 1) << std::hex << status;
        EXPECT_TRUE(std::equal(pc_vram, pc_vram + 1920, before)) << "the error box is gone again";
    }
}

// ---- echo of received text, through the main loop ----

// Runs the main loop on `bytes` arriving now, answering an error box with
// Esc a while later, then Alt-X.
void receive(const std::string& bytes) {
    dbl_rx(port, bytes);
    uint64_t t = dbl_now();
    dbl_keyat(t + 1000, K_ESC);
    dbl_keyat(t + 1100, K_ALTX);
    done = 0;
    mainloop();
}

TEST_F(Printer, OnlyWhatTheWriterLetsThroughIsPrinted) {
    hardcpy = 1;
    receive("A\r\n\a\b\x0c\0\x1b[1;31mB\x1bXC\x1b[?25l"s);
    EXPECT_EQ(dbl_printed(), "A\r\nBC25l");
    EXPECT_EQ(hardcpy, 1);
}

TEST_F(Printer, PrinterSwitchedOffStopsTheEcho) {
    hardcpy = 1;
    statflag = 1;
    receive("AB");
    EXPECT_NE(dbl_row(24).find("Print"), std::string::npos) << dbl_row(24);
    dbl_prnstatus(0x00);
    receive("CD");
    dbl_prnstatus(0x90);
    receive("EF");
    EXPECT_EQ(dbl_printed(), "AB");
    EXPECT_EQ(hardcpy, 0);
    EXPECT_EQ(dbl_row(24).find("Print"), std::string::npos) << dbl_row(24);
    EXPECT_EQ(dbl_row(0).substr(0, 7), "ABCDEF ") << "the screen has it all";
}

}  // namespace
