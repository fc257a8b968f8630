// The communication parameters dialog: its rows, the marks of the current
// choices, the value cycles, and what CR and Esc leave on the ports.
#include <gtest/gtest.h>

#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

// The window: column 5, row 3. Row sel at screen row 7 + 2 * sel, labels
// from column 11, choices from column 29.
int rowof(int sel) { return 7 + 2 * sel; }
const int labelcol = 11, choicecol = 29;
const int nrows = 6;
// Width of the choices in each row, counted from choicecol. The first is 44, so that columns 29 to
// 72 take in the separate field for fast speeds at column 65.
const int areas[nrows] = {44, 18, 34, 18, 35, 38};

// The characters of row `sel`'s choice area that carry the mark colour.
std::string marked(int sel) {
    // Colour alone decides, so a choice comes back whole and without blanks only if exactly its
    // own cells are marked. Two marked choices would run together, as in "48009600", and fail the
    // comparison.
    std::string s;
    std::string r = dbl_row(rowof(sel));
    for (int c = choicecol; c < choicecol + areas[sel]; c++)
        if (dbl_attr(c, rowof(sel)) == cnormal) s += r[c];
    return s;
}

// The label in the highlight colour, or "" when none is.
std::string label() {
    std::string found;
    // Goes through all rows, so a highlight left behind on the old row would be joined to the new
    // one and be noticed.
    for (int sel = 0; sel < nrows; sel++) {
        std::string r = dbl_row(rowof(sel));
        std::string s;
        for (int c = labelcol; c < labelcol + 14; c++)
            if (dbl_attr(c, rowof(sel)) == whi) s += r[c];
        if (!s.empty()) found += s;
    }
    return found;
}

// What one look() saw: the marked choice of each row, and the highlighted label.
struct screen {
    std::vector<std::string> marks;
    std::string label;
};

// Plans keys and looks ahead on the time line; setparams() then blocks and plays them. press() and
// look() each move t on by 2, so a look always falls after the key before it and ahead of the
// next.
class Params : public ::testing::Test {
protected:
    uint64_t t = 0;
    std::vector<screen> views;

    void SetUp() override {
        dbl_reset();
        // Set before init(), because the program saves the line it finds and gives it back later.
        // Both ports differ from the program's 4800 8N1 and from each other, so a mix-up would
        // show.
        dbl_lineinit(0, 2400, 0x1A);
        dbl_lineinit(1, 1200, 0x07);
        init(0);
        v24setintr(port);
        t = dbl_now() + 10;
        views.clear();
    }
    void TearDown() override { finish(); }
    void press(int k) {
        dbl_keyat(t, k);
        t += 2;
    }
    void look() {
        // Runs during setparams(), when the window is up; views is filled only once that call has
        // returned.
        dbl_at(t, [this] {
            screen s;
            for (int i = 0; i < nrows; i++) s.marks.push_back(marked(i));
            s.label = label();
            views.push_back(s);
        });
        t += 2;
    }
    // Gives one view per key, so views[i] belongs to the i-th key, or to the one before it if the
    // test looked once before.
    void keys(std::vector<int> ks) {
        for (int k : ks) {
            press(k);
            look();
        }
    }
};

TEST_F(Params, OpensWithTheDefaultsMarked) {
    std::vector<std::string> texts;
    dbl_at(t, [&texts] {
        // Columns 11 to 73 of the title, the six rows and the key help, read while the window is
        // open.
        for (int r : {5, 7, 9, 11, 13, 15, 17, 19}) texts.push_back(dbl_row(r).substr(11, 63));
    });
    t += 2;
    look();
    press(K_ESC);
    setparams();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].marks, (std::vector<std::string>{"4800", "8", "None", "1", "COM1:", "None"}));
    EXPECT_EQ(views[0].label, "Baudrate");
    // Pads a text to the 63 columns compared; it must not be longer than that, or the count of
    // blanks would wrap around.
    auto line = [](int col, const std::string& s) {
        std::string l = std::string(col, ' ') + s;
        return l + std::string(63 - l.size(), ' ');
    };
    EXPECT_EQ(texts, (std::vector<std::string>{
                         line(19, "--- Comm Parameters ---"),
                         line(0, "Baudrate          300  1200  2400  4800  9600  19200"),
                         line(0, "Databits          8                7"),
                         line(0, "Parity            None             Even         Odd"),
                         line(0, "Stopbits          1                2"),
                         line(0, "Ser Interface     COM1:     COM2:     COM3:     COM4:"),
                         line(0, "Flow control      None             RTS/CTS      XON/XOFF"),
                         line(0, "\x18\x19 Row  \x1b\x1a Value  CR Accept  Esc Abort  S Save to profile"),
                     }));
}

struct cyclecase {
    int sel;
    int key;
    std::vector<std::string> after;   // the row's mark after each press
};

// Each row goes once all the way round and back to the default, which covers the wrap at both
// ends. With two values left and right look the same; with more they run in opposite order.
const cyclecase cycles[] = {
    // after 19200 the fast speeds, in a field of their own
    {0, K_RIGHT, {"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600", "300", "1200",
                  "2400", "4800"}},
    {0, K_LEFT, {"2400", "1200", "300", "921600", "460800", "230400", "115200", "57600", "38400", "19200",
                 "9600", "4800"}},
    {1, K_RIGHT, {"7", "8"}},
    {1, K_LEFT, {"7", "8"}},
    {2, K_RIGHT, {"Even", "Odd", "None"}},
    {2, K_LEFT, {"Odd", "Even", "None"}},
    {3, K_RIGHT, {"2", "1"}},
    {3, K_LEFT, {"2", "1"}},
    {4, K_RIGHT, {"COM2:", "COM3:", "COM4:", "COM1:"}},
    {4, K_LEFT, {"COM4:", "COM3:", "COM2:", "COM1:"}},
    {5, K_RIGHT, {"RTS/CTS", "XON/XOFF", "None"}},
    {5, K_LEFT, {"XON/XOFF", "RTS/CTS", "None"}},
};

TEST_F(Params, ValueCycles) {
    // The program is not started again between cases: each one ends with Esc, so the next opens
    // with the defaults once more.
    for (const cyclecase& c : cycles) {
        views.clear();
        // The dialog opens on the first row, so sel presses lead to row sel.
        for (int i = 0; i < c.sel; i++) press(K_DOWN);
        for (size_t i = 0; i < c.after.size(); i++) {
            press(c.key);
            look();
        }
        press(K_ESC);
        setparams();
        ASSERT_EQ(views.size(), c.after.size());
        for (size_t i = 0; i < c.after.size(); i++) {
            EXPECT_EQ(views[i].marks[c.sel], c.after[i]) << c.sel << " " << c.key << " " << i;
            for (int r = 0; r < nrows; r++)
                if (r != c.sel) {
                    EXPECT_EQ(views[i].marks[r], views[0].marks[r]) << "others stay";
                }
        }
    }
    EXPECT_EQ(speed, 4800) << "Esc applied nothing";
}

TEST_F(Params, ValuesOutsideTheChoices) {
    speed = 250000;   // given with -b: shown, not a choice
    dbits = 5;
    stopbits = 3;
    std::string fastfield;
    // Column 60 of the window, which itself starts at column 5.
    dbl_at(t, [&] { fastfield = dbl_row(rowof(0)).substr(5 + 60, 8); });
    look();
    // With the look before them these 7 keys give 8 views: views[2] follows Left on the speed,
    // views[4] Right on the data bits and views[7] Left on the stop bits.
    keys({K_RIGHT, K_LEFT, K_DOWN, K_RIGHT, K_DOWN, K_DOWN, K_LEFT});
    press(13);
    setparams();
    ASSERT_EQ(views.size(), 8u);
    EXPECT_EQ(fastfield, "250000  ");
    EXPECT_EQ(views[0].marks, (std::vector<std::string>{"", "7", "None", "2", "COM1:", "None"}))
        << "no speed marked; other data and stop bits take the second place";
    EXPECT_EQ(views[2].marks[0], "") << "the keys leave such a speed alone";
    EXPECT_EQ(views[4].marks[1], "8");
    EXPECT_EQ(views[7].marks[3], "1");
    // CR keeps a speed outside the choices, while data and stop bits now have the values chosen
    // with the keys.
    EXPECT_EQ(speed, 250000);
    EXPECT_EQ(dbits, 8);
    EXPECT_EQ(stopbits, 1);
}

TEST_F(Params, UpAndDownWrapAndMoveTheLabel) {
    look();
    // Two steps up from the first row wrap to the last and go one further; six down come back over
    // the wrap. 'x' and F1 must not move the label.
    keys({K_UP, K_UP, K_DOWN, K_DOWN, K_DOWN, K_DOWN, K_DOWN, K_DOWN, 'x', K_F1});
    press(K_ESC);
    setparams();
    std::vector<std::string> labels;
    for (auto& v : views) labels.push_back(v.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Baudrate", "Flow control", "Ser Interface", "Flow control",
                                                "Baudrate", "Databits", "Parity", "Stopbits", "Ser Interface",
                                                "Ser Interface", "Ser Interface"}));
}

TEST_F(Params, CrWithoutPortChangeSetsTheLineOnce) {
    // Three bytes wait in the receive queue before the dialog opens; they must still be there
    // after CR, since the port stays the same.
    dbl_rx(0, "abc");
    dbl_deliver();
    int sets = dbl_line(0).setlines;
    cursor(12, 4);
    // 9600 baud, 7 data bits, odd parity, 2 stop bits.
    for (int k : std::vector<int>{K_RIGHT, K_DOWN, K_RIGHT, K_DOWN, K_LEFT, K_DOWN, K_RIGHT, 13}) press(k);
    setparams();
    EXPECT_EQ(speed, 9600);
    EXPECT_EQ(dbits, 7);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(stopbits, 2);
    EXPECT_EQ(port, 0);
    dbl_linestate l = dbl_line(0);
    EXPECT_EQ(l.speed, 9600);
    // 0x0E is 2 for 7 data bits, 4 for two stop bits and 8 for parity on, with the even bit clear
    // for odd.
    EXPECT_EQ(l.lcr, 0x0E);
    // All four changes go out in a single setting of the line.
    EXPECT_EQ(l.setlines, sets + 1);
    EXPECT_EQ(l.mcr & 1, 1);
    EXPECT_EQ(v24qsize(0), 3) << "the receive side was left alone";
    EXPECT_FALSE(dbl_line(1).open);
    int cx, cy;
    wherexy(&cx, &cy);
    EXPECT_EQ(cx, 12);
    EXPECT_EQ(cy, 4);
    EXPECT_EQ(dbl_row(7), std::string(80, ' ')) << "window closed";
}

TEST_F(Params, CrWithPortChangeMovesTheReceiveSide) {
    // Up twice from the speed row wraps past flow control to the port row.
    for (int k : std::vector<int>{K_RIGHT, K_UP, K_UP, K_RIGHT, 13}) press(k);   // 9600 baud, COM2
    setparams();
    EXPECT_EQ(port, 1);
    dbl_linestate l0 = dbl_line(0), l1 = dbl_line(1);
    EXPECT_EQ(l0.speed, 2400) << "COM1 as the program found it";
    EXPECT_EQ(l0.lcr, 0x1A);
    EXPECT_EQ(l0.mcr & 1, 0) << "DTR dropped on COM1";
    EXPECT_TRUE(l1.open);
    EXPECT_EQ(l1.speed, 9600);
    EXPECT_EQ(l1.lcr, 0x03);
    EXPECT_EQ(l1.mcr & 1, 1) << "DTR raised on COM2";
    // What was saved is COM2's own line, 1200 baud with 0x07: 8 data bits, no parity, two stop
    // bits. It is needed to give the port back later.
    EXPECT_EQ(savspeed, 1200);
    EXPECT_EQ(savdbits, 8);
    EXPECT_EQ(savparity, 0);
    EXPECT_EQ(savstopbits, 2);
    dbl_rx(1, "new");
    dbl_rx(0, "old");
    dbl_deliver();
    EXPECT_EQ(v24qsize(1), 3);
    // The bytes stay in the double because nothing fetches them from COM1 any more.
    EXPECT_EQ(dbl_rxpending(0), 3) << "COM1 no longer receives";
    finish();
    l1 = dbl_line(1);
    EXPECT_EQ(l1.speed, 1200) << "COM2 gets its own line back at the end";
    EXPECT_EQ(l1.lcr, 0x07);
    EXPECT_EQ(l1.mcr & 1, 0);
    // Started again, so that finish() in TearDown meets a running program.
    init(0);
}

// The flow row reaches the line on CR, and goes along with a change of port.
TEST_F(Params, FlowControlReachesTheLine) {
    // Up from the first row wraps to flow control, and Right goes from None to RTS/CTS.
    for (int k : std::vector<int>{K_UP, K_RIGHT, 13}) press(k);
    setparams();
    EXPECT_EQ(flow, 1);
    EXPECT_EQ(dbl_line(0).flow, 1) << "RTS/CTS";
    // Only the port is changed here; flow control keeps its value from the first dialog and has to
    // move to COM2 with it.
    for (int k : std::vector<int>{K_UP, K_UP, K_RIGHT, 13}) press(k);   // COM2
    setparams();
    EXPECT_EQ(dbl_line(0).flow, 0) << "COM1 given back without it";
    EXPECT_EQ(dbl_line(1).flow, 1);
    for (int k : std::vector<int>{K_UP, K_RIGHT, K_ESC}) press(k);
    setparams();
    EXPECT_EQ(dbl_line(1).flow, 1) << "Esc leaves it";
    finish();
    EXPECT_EQ(dbl_line(1).flow, 0) << "off at the end";
    init(0);
}

TEST_F(Params, EscLeavesEverything) {
    int sets = dbl_line(0).setlines;
    // Changes speed, data bits, parity, stop bits and port before Esc, so each of them has
    // something to lose.
    for (int k : {K_RIGHT, K_DOWN, K_RIGHT, K_DOWN, K_RIGHT, K_DOWN, K_RIGHT, K_DOWN, K_RIGHT, K_ESC}) press(k);
    setparams();
    EXPECT_EQ(speed, 4800);
    EXPECT_EQ(dbits, 8);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(stopbits, 1);
    EXPECT_EQ(port, 0);
    // The count shows that the line was not even set again to its old values.
    EXPECT_EQ(dbl_line(0).setlines, sets);
    EXPECT_FALSE(dbl_line(1).open);
}

}  // namespace
