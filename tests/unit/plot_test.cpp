// The plot view: the line splitter, the samples and the y axis' scale, the
// chart's exact cells, and the view over the terminal area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"

namespace {

// Turns the splitter's result into one line, "temp=21.5 hum=40", so that a case can be written and
// compared as text.
std::string pairs(const plotpair* p, int n) {
    std::string s;
    char b[512];
    for (int i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%s%s=%g", i ? " " : "", p[i].name, p[i].v);
        s += b;
    }
    return s;
}

// Sample n as "name=value ..." of the series it has.
std::string sample(long long n) {
    std::string s;
    char b[512];
    for (int i = 0; i < plotnseries; i++) {
        double v = plotvalue(n, i);
        // NaN is how plotvalue says that a series has no value in this sample; such a series is
        // left out of the text.
        if (std::isnan(v)) continue;
        std::snprintf(b, sizeof b, "%s%s=%g", s.empty() ? "" : " ", plotnames[i], v);
        s += b;
    }
    return s;
}

// Encodes up to three bytes, enough for the braille, block and frame characters below 0x10000.
// U+2840 gives E2 A1 80.
std::string utf8(uint32_t u) {
    std::string s;
    if (u < 0x80) {
        s += (char)u;
    } else if (u < 0x800) {
        s += (char)(0xC0 | u >> 6);
        s += (char)(0x80 | (u & 0x3F));
    } else {
        s += (char)(0xE0 | u >> 12);
        s += (char)(0x80 | (u >> 6 & 0x3F));
        s += (char)(0x80 | (u & 0x3F));
    }
    return s;
}

// A number without a name gets its place among the unnamed ones, so "x=1 5 y=2 6" has columns 1
// and 2 and not 2 and 4. Names are cut to 15 characters. A unit behind a named value is dropped,
// while a bare token with other characters in it, such as 1.2.3, counts as no number.
TEST(PlotSplit, LinesIntoNumbers) {
    struct tc {
        const char* line;
        const char* want;
    };
    const tc cases[] = {
        // named pairs
        {"temp=21.5 hum=40.2", "temp=21.5 hum=40.2"},
        {"adc: 812", "adc=812"},
        {"temp = 21.5, hum : 40;v=3", "temp=21.5 hum=40 v=3"},
        {"ch1=5 ch_2=6 a.b=7", "ch1=5 ch_2=6 a.b=7"},
        {"temp=21.5C hum=40% flow=3l/min", "temp=21.5 hum=40 flow=3"},
        {"averyveryverylongname=1", "averyveryverylo=1"},
        // bare columns
        {"1023,512,7", "1=1023 2=512 3=7"},
        {"1\t2  3 ,, 4", "1=1 2=2 3=3 4=4"},
        // mixed
        {"x=1 5 y=2 6", "x=1 1=5 y=2 2=6"},
        {"Temp is 21.5 degrees", "1=21.5"},
        {"Temp: 21.5 C", "Temp=21.5"},
        // signs and exponents
        {"-5 +3.25 -.5 5. 1e3 -2.5E-2 1E+2", "1=-5 2=3.25 3=-0.5 4=5 5=1000 6=-0.025 7=100"},
        {"v=-1.5e-3", "v=-0.0015"},
        // no number: nan, inf, out of range, and garbage
        {"nan inf -inf temp=nan hum=inf 5", "1=5"},
        {"1e999 -1e999 2", "1=2"},
        {"hello world", ""},
        {"0x1F 12:30:00 1.2.3 --5 - + 12abc3 e5 . 1,2.3.4", "1=1"},
        {"temp= hum=: =5", ""},
        {"", ""},
    };
    for (const tc& c : cases) {
        plotpair p[plotpairs];
        // The length is passed along, so the splitter is not dependent on a terminator. Only the
        // first n pairs are read afterwards; the rest of p is not set.
        int n = plotsplit(c.line, (int)std::strlen(c.line), p);
        EXPECT_EQ(pairs(p, n), c.want) << c.line;
    }
}

TEST(PlotSplit, AtMostSixteenNumbersOfALine) {
    std::string s;
    // Numbers 0 to 19 in one line: the first sixteen are kept, so the last slot holds 15.
    for (int i = 0; i < 20; i++) s += std::to_string(i) + " ";
    plotpair p[plotpairs];
    EXPECT_EQ(plotsplit(s.data(), (int)s.size(), p), plotpairs);
    EXPECT_EQ(p[15].v, 15);
}

// Bytes as reads bring them: pieces of a line, escape sequences, line ends.
TEST(PlotStream, ReadsIntoSamples) {
    // reads are the pieces in which the bytes arrive. A sample is made at the line end, wherever
    // the pieces were cut.
    struct tc {
        std::vector<std::string> reads;
        std::vector<std::string> want;   // the samples, in order
    };
    const tc cases[] = {
        {{"temp=21.5 hum=40.2\r\n"}, {"temp=21.5 hum=40.2"}},
        {{"tem", "p=2", "1.5\r", "\nhum=4", "0\n"}, {"temp=21.5", "hum=40"}},
        {{"1,2\n3,", "4\r\n"}, {"1=1 2=2", "1=3 2=4"}},
        // numbers in escape sequences are none, split or whole
        {{"\x1b[31m21.5\x1b[0m\r\n"}, {"1=21.5"}},
        {{"\x1b[12;34H5\r\n"}, {"1=5"}},
        {{"\x1b[3", "1m8\x1b", "[0", "m\r\n"}, {"1=8"}},
        {{"\x1b]0;title 42\x07 7\r\n", "\x1b]2;x 9\x1b\\6\n"}, {"1=7", "1=6"}},
        {{"\x1b(B9 \x1b" "7 \x1b#8 3\n"}, {"1=9 2=3"}},
        {{"t=\x1b[1m4\n"}, {"t=4"}},
        {{"\x1b[1\r\n3\r\n"}, {"1=3"}},   // a sequence left open ends with its line
        {{"\x1bP1$r42\x18 5\n"}, {"1=5"}},
        // lines without numbers give no sample
        {{"\r\n\r\nhello\r\n", "OK\n", "\x1b[2J\x1b[H\n"}, {}},
        // a line too long for the splitter is none, and the next one counts
        {{std::string(600, '1') + "\n", "4\n"}, {"1=4"}},
        // eight series: a ninth name is not plotted
        {{"a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9\n", "i=1\n", "a=3 i=2\n"},
         {"a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8", "a=3"}},
    };
    for (const tc& c : cases) {
        plotclear();
        // Ends a line or an escape sequence that earlier bytes may have left open, so that each
        // case starts at the beginning of a line.
        plotbyte('\n');
        std::string what;
        for (const std::string& r : c.reads) {
            what += "[" + r + "]";
            // Unsigned, so that bytes above 0x7F do not arrive as negative values.
            for (unsigned char b : r) plotbyte(b);
        }
        std::vector<std::string> got;
        // Sample numbers start at 1 and both ends are included. With no samples the oldest must
        // lie beyond the count, and the loop does not run.
        for (long long n = plotoldest(); n <= plotcount(); n++) got.push_back(sample(n));
        EXPECT_EQ(got, c.want) << what;
    }
}

// Sample numbers go on counting when the ring is full. After ten more than it holds, samples 1 to
// 10 are gone and read as NaN, and 11 is the oldest. Value and time are both set to the sample's
// number, so a slot mixed up with another one shows.
TEST(PlotData, RingKeepsTheLast) {
    plotclear();
    plotpair p = {"v", 0};
    for (int i = 1; i <= plotring + 10; i++) {
        p.v = i;
        plotadd(&p, 1, (uint64_t)i);
    }
    EXPECT_EQ(plotcount(), plotring + 10);
    EXPECT_EQ(plotoldest(), 11);
    EXPECT_TRUE(std::isnan(plotvalue(10, 0)));
    EXPECT_EQ(plotvalue(11, 0), 11);
    EXPECT_EQ(plotvalue(plotcount(), 0), plotring + 10);
    EXPECT_EQ(plotms(12), 12u);
}

// The ends are moved outwards to multiples of the step: 0..7 with 3 ticks becomes 0..10 by 5, with
// 7 ticks it stays 0..7 by 1. A constant gets room on both sides, 5 becoming 4.5..5.5, and a low
// end above the high one means no data and gives 0..1.
TEST(PlotScale, NiceEnds) {
    struct tc {
        double lo, hi;
        int ticks;
        double a, b, step;
    };
    const tc cases[] = {
        {0, 7, 3, 0, 10, 5},      {0, 7, 7, 0, 7, 1},
        {5, 5, 2, 4.5, 5.5, 0.5}, {0, 0, 2, -1, 1, 1},         // constants
        {-3.2, -1.1, 2, -4, 0, 2}, {-8, -1, 7, -8, -1, 1},     // negative
        {1, 0, 3, 0, 1, 0.5},                                  // nothing shown
        {98, 1003, 4, 0, 1500, 500}, {0.001, 0.0042, 4, 0.001, 0.005, 0.001},
    };
    for (const tc& c : cases) {
        plotaxis a = plotscale(c.lo, c.hi, c.ticks);
        // Compared with a tolerance, as steps like 0.001 have no exact binary value.
        EXPECT_NEAR(a.lo, c.a, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.hi, c.b, 1e-12) << c.lo << ".." << c.hi;
        EXPECT_NEAR(a.step, c.step, 1e-12) << c.lo << ".." << c.hi;
    }
}

// The chart of 4 x 2 cells: 8 x 8 braille dots, 4 x 4 half blocks.
class PlotChart : public ::testing::Test {
protected:
    pc_cell out[2 * 4];
    void SetUp() override { plotclear(); }
    // Adds one sample that holds all the given series; values() below adds one sample for each
    // number instead.
    void add(std::initializer_list<std::pair<const char*, double>> l) {
        std::vector<plotpair> p;
        for (auto& e : l) {
            plotpair q{};
            std::strcpy(q.name, e.first);
            q.v = e.second;
            p.push_back(q);
        }
        plotadd(p.data(), (int)p.size(), 0);
    }
    void values(std::initializer_list<double> l) {
        for (double v : l) add({{"v", v}});
    }
    // Draws the chart with the newest sample at the right edge and gives its two rows as text. Bit
    // i of shown stands for series i.
    std::vector<std::string> chart(plotaxis a, int braille = 1, unsigned shown = 0xFF) {
        // The cells are blanked first, because a test may draw more than once into the same array.
        for (pc_cell& c : out) c = {' ', pc_vtdef, pc_vtdef, 0, 0};
        plotchart(out, 4, 4, 2, braille, a, plotcount(), shown);
        std::vector<std::string> rows;
        for (int r = 0; r < 2; r++) {
            std::string s;
            for (int c = 0; c < 4; c++) s += utf8(out[r * 4 + c].ch);
            rows.push_back(s);
        }
        return rows;
    }
    using rows = std::vector<std::string>;
};

TEST_F(PlotChart, Ramp) {
    // Eight samples over eight dot columns and values 0 to 7 over eight dot rows: one dot each, a
    // straight diagonal.
    values({0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(chart({0, 7, 1}), (rows{"  ⡠⠊", "⡠⠊  "}));
}

TEST_F(PlotChart, Constant) {
    values({5, 5, 5, 5, 5, 5, 5, 5});
    // The value lies in the middle of 4.5..5.5. Eight dot rows have no middle one, so the line is
    // drawn in the lowest dots of the upper cells.
    EXPECT_EQ(chart(plotscale(5, 5, 1)), (rows{"⣀⣀⣀⣀", "    "}));
}

TEST_F(PlotChart, SpikeIsALineUpAndDown) {
    // Jumps are filled with vertical dots. The rise stands in the spike's own column, down to just
    // above the 0 before it, and the fall stands in the next column.
    values({0, 0, 0, 7, 0, 0, 0, 0});
    EXPECT_EQ(chart({0, 7, 1}), (rows{" ⢸⡆ ", "⣀⡸⣇⣀"}));
}

TEST_F(PlotChart, NegativeValuesFalling) {
    values({-1, -2, -3, -4, -5, -6, -7, -8});
    // -1 is the top of the scale and -8 the bottom, so the line falls from left to right.
    EXPECT_EQ(chart(plotscale(-8, -1, 7)), (rows{"⠑⢄  ", "  ⠑⢄"}));
}

TEST_F(PlotChart, SeriesThatAppearsLater) {
    // b has no value in the first four samples. Nothing is drawn for it there, and no line leads
    // up to its first dot.
    for (int i = 0; i < 4; i++) add({{"a", 0}});
    for (int i = 0; i < 4; i++) add({{"a", 0}, {"b", 7}});
    EXPECT_EQ(chart({0, 7, 1}), (rows{"  ⠉⠉", "⣀⣀⣀⣀"}));
    // out[2] is in the upper row and belongs to b; out[4] starts the lower row and belongs to a.
    EXPECT_NE(out[2].fg, out[4].fg) << "one colour a series";
    EXPECT_EQ(chart({0, 7, 1}, 1, 1), (rows{"    ", "⣀⣀⣀⣀"})) << "b hidden";
}

TEST_F(PlotChart, FewSamplesAtTheRightOutOfRangeNone) {
    // Three samples fill only the last three dot columns. The 9 gives no dot and no line towards
    // it, so the two 3s stand alone with a gap between.
    values({3, 9, 3});
    EXPECT_EQ(chart({0, 7, 1}), (rows{"    ", "  ⠈⠈"})) << "9 is above a fixed range";
}

TEST_F(PlotChart, HalfBlocksWithoutBraille) {
    // Without braille a cell has one column and two halves: 0 and 1 are the lower and upper half
    // of the bottom row, 2 and 3 those of the top row.
    values({0, 1, 2, 3});
    EXPECT_EQ(chart({0, 3, 1}, 0), (rows{"  ▄▀", "▄▀  "}));
}

// ---- the view over the terminal area ----

class PlotView : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        init(0);
        v24setintr(port);
        plotclear();
    }
    void TearDown() override {
        // plotsw is a toggle, so it is called only when the view is still on.
        if (plotview) plotsw();
        // A test that stopped at an ASSERT may have left its log open. It is closed and forgotten
        // before finish(), which then finds no log.
        if (dsave) std::fclose(savfp);
        dsave = 0;
        savfp = nullptr;
        finish();
    }
    // Passes the text through the serial port and not straight to the plot, until nothing is
    // queued and nothing is pending. With an empty queue the clock is moved on by one step, since
    // the remaining bytes arrive only as time passes.
    static void feed(const std::string& s) {
        dbl_rx(port, s);
        for (;;) {
            dbl_deliver();
            if (!v24qsize(port)) {
                if (!dbl_rxpending(port)) return;
                dbl_advance(1);
                continue;
            }
            showrecv();
        }
    }
    static std::string viewrow(int r, int cols = 80) {
        const pc_cell* v = dbl_viewcells();
        // Without a view there are no cells, and the row comes back empty.
        std::string s;
        // Rows lie pc_vtmaxcols cells apart in memory, however many columns are read.
        for (int c = 0; v && c < cols; c++) s += utf8(v[r * pc_vtmaxcols + c].ch);
        return s;
    }
    static std::string logged() {
        // What is still in the stream's buffer is written out before the log is read from its
        // start.
        std::fflush(savfp);
        std::rewind(savfp);
        std::string s;
        int ch;
        while ((ch = std::fgetc(savfp)) != EOF) s += (char)ch;
        return s;
    }
};

// Lines with numbers, colours and cursor moves, as a device prints them.
std::string numbers() {
    // The last line, i = 299, has temp 20 + 299 % 7 = 25.5 and hum 40 - 299 % 5 = 36: these are
    // the latest values in the legend. Over all lines temp runs from 20.5 to 26.5 and hum from 36
    // to 40. Every fiftieth line also moves the cursor and sends a bell and a backspace.
    std::string s;
    for (int i = 0; i < 300; i++)
        s += "\x1b[32mtemp=" + std::to_string(20 + i % 7) + ".5\x1b[0m hum=" + std::to_string(40 - i % 5) +
             (i % 50 ? "\r\n" : "\x1b[2;5H\x07\x08\r\n");
    return s;
}

TEST_F(PlotView, ScreenUntouchedLogAsTheTextView) {
    for (int vt = 0; vt < 2; vt++) {
        SCOPED_TRACE(vt ? "VT mode" : "ANSI mode");
        vt_switch(vt);
        feed("before\r\n");
        std::vector<uint16_t> vram(pc_vram, pc_vram + 24 * 80);
        std::vector<pc_cell> vtrow(pc_vtline[0], pc_vtline[0] + 80);
        // what the text view would log, then the same with the plot on
        savfp = std::tmpfile();
        dsave = 1;
        // The first pass, with the text view, gives the log that the plot must match byte for
        // byte.
        feed(numbers());
        std::string want = logged();
        std::fclose(savfp);
        savfp = std::tmpfile();
        // Taken again here, since the text pass has just changed the screen. From now on the plot
        // is on and the same bytes must leave it alone.
        vram.assign(pc_vram, pc_vram + 24 * 80);
        vtrow.assign(pc_vtline[0], pc_vtline[0] + 80);
        plotsw();
        ASSERT_NE(dbl_viewcells(), nullptr);
        feed(numbers());
        EXPECT_EQ(logged(), want);
        // Covers rows 0 to 23; the status line in row 24 does change, as it shows PLOT.
        EXPECT_EQ(std::vector<uint16_t>(pc_vram, pc_vram + 24 * 80), vram) << "video memory as it was";
        EXPECT_EQ(std::memcmp(vtrow.data(), pc_vtline[0], 80 * sizeof(pc_cell)), 0) << "the VT screen as it was";
        dbl_viewframe();
        std::string legend = viewrow(23);
        EXPECT_NE(legend.find("1 temp 25.5  20.5..26.5"), std::string::npos) << legend;
        EXPECT_NE(legend.find("2 hum 36  36..40"), std::string::npos) << legend;
        showmdmstat();
        EXPECT_NE(dbl_row(24).find("PLOT"), std::string::npos);
        plotsw();
        showmdmstat();
        EXPECT_EQ(dbl_viewcells(), nullptr);
        EXPECT_EQ(dbl_row(24).find("PLOT"), std::string::npos);
        std::fclose(savfp);
        dsave = 0;
        savfp = nullptr;
        // Empties the series, so that the second pass in VT mode builds its own legend.
        plotclear();
    }
}

TEST_F(PlotView, KeysPauseSeriesRange) {
    plotsw();
    feed("1,2\r\n2,3\r\n");
    dbl_viewframe();
    // The legend reads as the series' place, its name, its latest value and its range. The first
    // column has no name of its own and is called 1, so two ones follow each other.
    EXPECT_NE(viewrow(23).find("1 1 2  1..2"), std::string::npos) << viewrow(23);
    EXPECT_TRUE(plotkey('p'));
    showmdmstat();
    EXPECT_NE(dbl_row(24).find("PLOT pause"), std::string::npos);
    feed("9,9\r\n");
    dbl_viewframe();
    // The 9 has been counted as a sample, but the paused view keeps the old value and range.
    EXPECT_NE(viewrow(23).find("1 1 2  1..2"), std::string::npos) << "paused: " << viewrow(23);
    EXPECT_EQ(plotcount(), 3) << "samples go on while paused";
    EXPECT_TRUE(plotkey('p'));
    // No dbl_viewframe before this: the key itself draws the view again. The same holds for the
    // keys that follow.
    EXPECT_NE(viewrow(23).find("1 1 9  1..9"), std::string::npos) << viewrow(23);
    EXPECT_TRUE(plotkey('2'));
    EXPECT_NE(viewrow(23).find("2 2 hidden"), std::string::npos) << viewrow(23);
    // Queued before the key, because plotkey('y') reads the range while it runs.
    dbl_keys("-10 50\r");
    EXPECT_TRUE(plotkey('y'));
    EXPECT_NE(viewrow(0).find("y fixed"), std::string::npos) << viewrow(0);
    EXPECT_NE(viewrow(1).find("50"), std::string::npos) << viewrow(1);
    EXPECT_TRUE(plotkey('a'));
    EXPECT_EQ(viewrow(0).find("y fixed"), std::string::npos) << viewrow(0);
    // False tells the caller that the plot did not use the key.
    EXPECT_FALSE(plotkey('x')) << "other keys go to the line";
}

// The x axis counts samples, or gives their time with time stamps on; values
// at the ends of what a double holds draw what they can.
TEST_F(PlotView, AxisTimesAndExtremes) {
    plotsw();
    feed("1\r\n2\r\n");
    dbl_viewframe();
    // Finds the row with the axis' lower left corner and returns the one below it, where the
    // labels stand; an empty string if there is no corner.
    auto axis = [] {
        for (int r = 1; r < 24; r++)
            if (viewrow(r).find("\u2514") != std::string::npos) return viewrow(r + 1);
        return std::string();
    };
    EXPECT_NE(axis().find(" 2"), std::string::npos) << axis();
    stampsw();
    // Used here to draw the view again with the new setting.
    plotkey('a');
    EXPECT_NE(axis().find("00:00:0"), std::string::npos) << axis();
    // Switches the time stamps off again, as stampsw toggles a setting that would otherwise stay
    // on.
    stampsw();
    // The first pair spans 2e308, more than a double can hold, so the difference of its ends
    // overflows. The other two hold values below the normal range, where a step can easily round
    // to nothing.
    for (const char* s : {"-1e308 1e308\r\n", "0 1e-323\r\n", "1e-310 2e-310\r\n"}) {
        // Drops the earlier samples, so that each pair sets the scale alone.
        plotclear();
        feed(s);
        plotkey('a');
        EXPECT_NE(viewrow(23).find("1 1 "), std::string::npos) << s << viewrow(23);
    }
}

}  // namespace
