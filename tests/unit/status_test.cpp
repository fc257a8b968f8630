// The status row: its fields and columns, the clock and the minutes online.
#include <gtest/gtest.h>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

// The switches are globals that outlive the fixture, so a test that turns one on turns it off
// again before it ends.
class Status : public ::testing::Test {
protected:
    // The row is drawn once here, which lets SwitchFieldsComeAndGo take its blank row without
    // drawing first.
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        term.reset();
        showmdmstat();
    }
    void TearDown() override {
        finish();
    }
    // Both ends count, from column 0: cols(65, 69) is the five characters of the clock.
    static std::string cols(int from, int to) { return dbl_row(24).substr(from, to - from + 1); }
};

struct linecase {
    long speed;
    int dbits, parity, stopbits;
    const char* shown;   // columns 12 to 26
};

// Parity 0 to 4 shows as N, E, O, M, S. From a million on the speed is rounded to one decimal and
// a zero decimal dropped: 12345678 gives 12.3M, 99999999 rounds up to 100M.
const linecase lines[] = {
    {4800, 8, 0, 1, "    4800 8N1 HEX"},
    {19200, 7, 1, 2, "   19200 7E2 HEX"},
    {300, 8, 2, 1, "     300 8O1 HEX"},
    {9600, 7, 0, 2, "    9600 7N2 HEX"},
    // six digits in full, more in millions
    {115200, 8, 0, 1, "  115200 8N1 HEX"},
    {921600, 8, 3, 1, "  921600 8M1 HEX"},
    {250000, 8, 4, 2, "  250000 8S2 HEX"},
    {1000000, 8, 0, 1, "      1M 8N1 HEX"},
    {1500000, 8, 0, 1, "    1.5M 8N1 HEX"},
    {12345678, 8, 0, 1, "   12.3M 8N1 HEX"},
    {99999999, 8, 0, 1, "    100M 8N1 HEX"},
};

TEST_F(Status, LineParameters) {
    // With HEX on, each expected text ends in a field at a fixed place, so a wide speed that
    // pushed the rest to the right would show.
    hexview = 1;
    for (const linecase& l : lines) {
        speed = l.speed;
        dbits = l.dbits;
        parity = l.parity;
        stopbits = l.stopbits;
        showmdmstat();
        EXPECT_EQ(cols(11, 26), l.shown);
    }
    hexview = 0;
}

TEST_F(Status, Defaults) {
    // Set beforehand, so that the zero below proves showmdmstat clears it.
    statflag = 1;
    showmdmstat();
    EXPECT_EQ(statflag, 0);
    EXPECT_EQ(cols(0, 10), " Alt-H:Help");
    EXPECT_EQ(cols(14, 22), " 4800 8N1");
    EXPECT_EQ(cols(23, 64), std::string(42, ' ')) << "the switch fields are blank";
    EXPECT_EQ(cols(72, 78), "Offline");
    for (int i = 0; i < 80; i++) EXPECT_EQ(dbl_attr(i, 24), cstat) << i;
}

// A line that counts as online while it is open says so where "Offline"
// stands.
TEST_F(Status, OnlineWithoutCarrierWhereDcdIsIgnored) {
    opts.nodcd = 1;
    showmdmstat();
    EXPECT_EQ(cols(72, 78), "Online ");
    opts.nodcd = 0;
    showtime();
    EXPECT_EQ(cols(72, 78), "Offline") << "the clock's pass follows the state";
}

// A speed the device refuses: the line keeps its own, and so does the
// status row.
TEST(StatusStart, RefusedSpeedShowsTheSpeedKept) {
    dbl_reset();
    dbl_lineinit(0, 115200, 0x03);
    dbl_linemax(0, 4000000);
    opts = startopts();
    // Above the limit of 4000000 just set, so init has to leave the line at 115200 and bring speed
    // back to that.
    opts.speed = 12345678;
    init(0);
    showmdmstat();
    EXPECT_EQ(speed, 115200);
    EXPECT_EQ(dbl_line(0).speed, 115200);
    EXPECT_EQ(dbl_row(24).substr(13, 6), "115200");
    finish();
    opts = startopts();
    // one it takes stands, in millions
    dbl_reset();
    opts.speed = 3000000;
    init(0);
    showmdmstat();
    EXPECT_EQ(dbl_line(0).speed, 3000000);
    EXPECT_EQ(dbl_row(24).substr(13, 6), "    3M");
    finish();
    opts = startopts();
}

// sw points at the live switch, so the loop can flip it; from and to are both part of the field.
struct swcase {
    int* sw;
    int from, to;
    const char* text;
};

TEST_F(Status, SwitchFieldsComeAndGo) {
    const swcase sws[] = {
        {&echo, 28, 31, "Echo"},
        {&autolf, 36, 41, "AutoLF"},
        {&dsave, 46, 57, "Usage Log on"},
        {&hardcpy, 59, 63, "Print"},
        {&hexview, 24, 26, "HEX"},
        {&stamps, 43, 44, "TS"},
        {&vtmode, 33, 34, "VT"},
    };
    std::string blank = dbl_row(24);
    for (const swcase& s : sws) {
        *s.sw = 1;
        showmdmstat();
        std::string row = dbl_row(24);
        EXPECT_EQ(row.substr(s.from, s.to - s.from + 1), s.text);
        // The field is cut out of both rows and the rest compared: for Echo, columns 0 to 27
        // joined to 32 to 79.
        std::string others = row.substr(0, s.from) + row.substr(s.to + 1);
        std::string want = blank.substr(0, s.from) + blank.substr(s.to + 1);
        EXPECT_EQ(others, want) << s.text << " touches nothing else";
        *s.sw = 0;
        showmdmstat();
        EXPECT_EQ(dbl_row(24), blank) << s.text << " gone again";
    }
}

TEST_F(Status, FieldsKeepTheRowAttribute) {
    // Recolours the whole row first: fields written as characters only keep 0x1C, while Offline is
    // written with its own attribute.
    fieldattr(0, 24, 80, 0x1C);
    echo = 1;
    showmdmstat();
    showtime();
    EXPECT_EQ(dbl_attr(28, 24), 0x1C);
    EXPECT_EQ(dbl_attr(14, 24), 0x1C);
    EXPECT_EQ(dbl_attr(65, 24), 0x1C);
    EXPECT_EQ(dbl_attr(72, 24), cstat) << "Offline brings cstat";
    echo = 0;
}

TEST_F(Status, Clock) {
    dbl_settime(9, 5);
    showtime();
    EXPECT_EQ(cols(65, 69), "09:05");
    dbl_settime(23, 59);
    showtime();
    EXPECT_EQ(cols(65, 69), "23:59");
    EXPECT_EQ(cols(72, 78), "Offline") << "no minutes while offline";
}

TEST_F(Status, ClockGivesWayToReception) {
    dbl_settime(10, 0);
    showtime();
    dbl_settime(10, 1);
    dbl_rx(port, "x");
    dbl_deliver();
    // The time is 10:01 by now, but showtime leaves the clock alone until the receive queue is
    // empty.
    showtime();
    EXPECT_EQ(cols(65, 69), "10:00") << "a byte waits";
    v24qclear(port);
    showtime();
    EXPECT_EQ(cols(65, 69), "10:01");
}

struct minutecase {
    long ticks;          // since the carrier came on
    const char* shown;   // columns 71 to 78
};

// A minute is 1080 ticks and the remainder is dropped: 3239 gives 2, 3240 gives 3. At 70000 a
// count cut to 16 bits would be 4464 ticks, 4 minutes instead of 64.
const minutecase minutes[] = {
    {0, "  0 min "},      {1079, "  0 min "},    {1080, "  1 min "},   {3239, "  2 min "},
    {3240, "  3 min "},   {65535, " 60 min "},   {65536, " 60 min "},  {70000, " 64 min "},
    {108000, "100 min "}, {1080000, "1000 min"},
};

TEST_F(Status, MinutesOnline) {
    for (const minutecase& m : minutes) {
        dbl_reset(1000);
        init(0);
        v24setintr(port);
        // No carrier is raised here, so the test sets online and starts con_t itself.
        online = 1;
        timer(1, &con_t);
        dbl_advance(m.ticks);
        showtime();
        EXPECT_EQ(cols(71, 78), m.shown) << m.ticks << " ticks";
    }
}

TEST_F(Status, MinutesAcrossMidnight) {
    // The day counter wraps after 1000 of the 4000 ticks and ends below its start; 4000 / 1080
    // still has to give 3.
    dbl_reset(pc_dayticks - 1000);
    init(0);
    v24setintr(port);
    online = 1;
    timer(1, &con_t);
    dbl_advance(4000);
    showtime();
    EXPECT_EQ(cols(71, 78), "  3 min ");
}

TEST_F(Status, OfflineCoversTheMinutes) {
    online = 1;
    timer(1, &con_t);
    dbl_advance(3240);
    showtime();
    EXPECT_EQ(cols(71, 78), "  3 min ");
    online = 0;
    showmdmstat();
    EXPECT_EQ(cols(71, 78), " Offline");
}

// Through the main loop: the carrier comes on, the minutes replace
// "Offline"; it drops, "Offline" is back.
TEST(StatusLoop, CarrierOnAndOff) {
    dbl_reset();
    init(0);
    v24setintr(port);
    term.reset();
    dbl_msr(0, 0x80);
    std::string during;
    dbl_onwait([&] {
        // Keeps the first row seen from tick 1200 on, past the first minute at 1080 and before the
        // key at 1300 ends the loop.
        if (dbl_now() >= 1200 && during.empty()) during = dbl_row(24).substr(71, 8);
    });
    dbl_keyat(1300, K_ALTX);
    mainloop();
    EXPECT_EQ(during, "  1 min ");
    dbl_msr(0, 0);
    // Cleared so that mainloop runs again; the key 50 ticks on leaves it time to notice the lost
    // carrier.
    done = 0;
    dbl_keyat(dbl_now() + 50, K_ALTX);
    mainloop();
    EXPECT_EQ(dbl_row(24).substr(71, 8), " Offline");
    finish();
}

}  // namespace
