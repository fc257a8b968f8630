// The dialing directory: its file as lines and the entries they give, the
// directory window and its keys, saving.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

namespace fs = std::filesystem;

// One directory row as the tests compare it. Both fields must match to the last blank, so {"a",
// "1"} and {pad("a"), "1"} are different entries.
struct entry {
    std::string name, number;
    bool operator==(const entry& o) const { return name == o.name && number == o.number; }
};
// Used by gtest when a comparison fails. PrintToString quotes and escapes, so that trailing
// blanks, tabs and control characters show up in the message.
std::ostream& operator<<(std::ostream& o, const entry& e) {
    return o << testing::PrintToString(e.name) << "/" << testing::PrintToString(e.number);
}

// Fills a name up to its 30 columns: "Depot" gets 25 blanks. The name must not be longer than 30,
// since the unsigned difference would wrap round and the string constructor would throw.
std::string pad(const std::string& s) { return s + std::string(30 - s.size(), ' '); }

// Copies the first nc rows of the global table into strings, so that a whole table is compared in
// one go, its length included.
std::vector<entry> table() {
    std::vector<entry> v;
    for (int i = 0; i < nc; i++) v.push_back({pb[i].name, pb[i].number});
    return v;
}

// Sets the table in memory without touching the file. Names stand as given, not padded as pbload
// leaves them. Each field is cut to 30 characters and a terminator; the number of rows is not
// checked here, so callers must stay within the table's 20.
void settable(const std::vector<entry>& v) {
    nc = 0;
    for (const entry& e : v) {
        std::snprintf(pb[nc].name, 31, "%s", e.name.c_str());
        std::snprintf(pb[nc].number, 31, "%s", e.number.c_str());
        nc++;
    }
}

// Binary mode brings CR and ^Z back as they are on disk. A file that is not there reads as an
// empty string too, so tests that need the difference ask fs::exists.
std::string readfile(const char* name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, so a pbload right after
// it sees the whole text.
void writefile(const char* name, const std::string& s) { std::ofstream(name, std::ios::binary) << s; }

// The window: column 3, row 2; list rows from row 6, names at column 8,
// numbers at column 42, the bar from column 7 over 66 cells.
const int listrow = 6, namecol = 8, numcol = 42, barcol = 7;

// Runs each test in a directory of its own, because the program names KOLVANT.NUM relative to the
// current one. The dialog is scripted ahead: press, type and look put events on a rising clock,
// and only run() then enters the dialog, which meets them in that order.
class Directory : public ::testing::Test {
protected:
    fs::path dir, old;
    uint64_t t = 0;      // when the next scripted key comes

    // The move into the empty directory comes before init, which reads KOLVANT.NUM: a file in the
    // starting directory would otherwise fill the table.
    void SetUp() override {
        old = fs::current_path();
        // A writable array, since mkdtemp puts the real name over the X's.
        char tmpl[] = "/tmp/rq5pbXXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
        dbl_reset();
        init(0);
        v24setintr(port);
        // Leaves a little time before the first event, counted from where init has left the clock.
        t = dbl_now() + 10;
    }
    // The program is shut down while its directory still exists, and the process leaves the
    // directory before it is removed.
    void TearDown() override {
        finish();
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // Steps of 2 give every event a time of its own, so a look scripted after a key sees what that
    // key did.
    void press(int k) {
        dbl_keyat(t, k);
        t += 2;
    }
    // Goes through unsigned char so that a byte above 0x7F does not become a negative key. "\r" in
    // the text is the Enter key and "\x1b" is Esc.
    void type(const std::string& s) {
        for (unsigned char c : s) press(c);
    }
    // f runs later, inside run(), not here. What it captures by reference must therefore live
    // until run() has returned.
    void look(std::function<void()> f) {
        dbl_at(t, f);
        t += 2;
    }
    // Runs the dialog over the script; its result and what it handed back.
    int run(std::string* name = nullptr, std::string* number = nullptr) {
        // The buffers hold 30 characters and the terminator. Their first contents let a test see
        // that the dialog left them alone.
        char n[31] = "unchanged", m[31] = "unchanged";
        int r = phonebook(n, m);
        if (name) *name = n;
        if (number) *number = m;
        return r;
    }
};

// The row of the screen that has the bar, -1 when none or more than one.
int barrow() {
    int found = -1;
    // The list shows 15 rows. The result counts from the first of them, so in a scrolled list it
    // is a place on the screen and not an index into the table.
    for (int r = listrow; r < listrow + 15; r++)
        if (dbl_attr(barcol, r) == whi && dbl_attr(barcol + 65, r) == whi) {
            // Two bars give the same -1 as none, so a bar left behind by a move fails the test.
            if (found >= 0) return -1;
            found = r - listrow;
        }
    return found;
}

std::string listname(int row) { return dbl_row(listrow + row).substr(namecol, 30); }
std::string listnumber(int row) { return dbl_row(listrow + row).substr(numcol, 30); }

// ---- the file ----

struct filecase {
    // A file's bytes and the table that pbload must make of them; what names the case in a failure
    // message.
    const char* what;
    std::string file;
    std::vector<entry> entries;
};

const std::string name5 = "Depot";
// Fills the name field completely, so that no blank stands between it and the number.
const std::string name30 = "A name of exactly thirty chars";

// Stands after name5 and name30 because it copies them when it is built, and objects of one file
// are built from top to bottom.
const filecase filecases[] = {
    {"as the DOS program writes it", pad(name5) + "0815\r\n" + pad("Plant") + "0711-22\r\n",
     {{pad(name5), "0815"}, {pad("Plant"), "0711-22"}}},
    {"name of 30 and the number right after it", name30 + "0815\r\n", {{name30, "0815"}}},
    {"LF line ends, no end at the last line", pad("a") + "1\n" + pad("b") + "2",
     {{pad("a"), "1"}, {pad("b"), "2"}}},
    {"leading blanks kept on every line", pad("  one") + "1\r\n" + pad("   two") + "2\r\n",
     {{pad("  one"), "1"}, {pad("   two"), "2"}}},
    {"numbers of 30", pad("x") + std::string(30, '9') + "\r\n", {{pad("x"), std::string(30, '9')}}},
    {"a longer number is cut", pad("x") + std::string(35, '8') + "\r\n", {{pad("x"), std::string(30, '8')}}},
    {"blanks before, inside and after the number", pad("x") + "  0711 22 \t\r\n", {{pad("x"), "071122"}}},
    {"empty and blank lines between", "\r\n" + pad("a") + "1\r\n\r\n   \r\n\n" + pad("b") + "2\r\n",
     {{pad("a"), "1"}, {pad("b"), "2"}}},
    {"a line without number ends it", pad("a") + "1\r\n" + pad("b") + "\r\n" + pad("c") + "3\r\n",
     {{pad("a"), "1"}}},
    {"a short line ends it", pad("a") + "1\r\nBob 0815\r\n" + pad("c") + "3\r\n", {{pad("a"), "1"}}},
    {"empty file", "", {}},
    {"a tab counts as one of the name's 30", "\t" + std::string(29, 'n') + "5\r\n",
     {{"\t" + std::string(29, 'n'), "5"}}},
    {"a trailing end-of-file mark", pad("a") + "1\r\n\x1a", {{pad("a"), "1"}}},
};

// The cases share one program run, so each load must also clear the one before: the empty file
// comes after a case that left one entry.
TEST_F(Directory, FileLinesGiveEntries) {
    for (const filecase& c : filecases) {
        writefile("KOLVANT.NUM", c.file);
        pbload();
        EXPECT_EQ(table(), c.entries) << c.what;
    }
}

TEST_F(Directory, MissingFileIsAnEmptyDirectory) {
    // An entry put there beforehand makes the count of 0 mean that pbload cleared the table, not
    // that it was empty anyway.
    settable({{"x", "1"}});
    pbload();
    EXPECT_EQ(nc, 0);
}

TEST_F(Directory, MoreThan20FillTheTable) {
    std::string f;
    // Entries 0 to 24 carry the numbers 1000 to 1024. With room for 20 the last one kept is entry
    // 19 with 1019.
    for (int i = 0; i < 25; i++) f += pad("entry " + std::to_string(i)) + std::to_string(1000 + i) + "\r\n";
    writefile("KOLVANT.NUM", f);
    pbload();
    ASSERT_EQ(nc, 20);
    EXPECT_EQ(table().back(), (entry{pad("entry 19"), "1019"}));
}

// A save writes the table, then every line that the table did not take
// as it stood: the lines beyond its 20 entries, or those from the first
// line that gives no entry on. The user hears of them once. ^Z ends the
// text.
std::string entries(int from, int to) {
    std::string f;
    // The range is half open, so pieces join without a gap: entries(0, 3) + entries(3, 5) is the
    // same text as entries(0, 5). That lets the cases put odd lines in between.
    for (int i = from; i < to; i++) f += pad("entry " + std::to_string(i)) + std::to_string(100000 + i) + "\r\n";
    return f;
}

TEST_F(Directory, SaveKeepsWhatTheTableDidNotTake) {
    // Two kinds of line that give no entry: one has its 30 columns of name but nothing after them,
    // the other ends before the number's column.
    const std::string bad = pad("no number") + "\r\n", shortline = "Bob 0815\n";
    struct {
        const char* what;
        std::string file, saved;
        int entries;
        const char* notice;   // "" for none
    } cases[] = {
        {"500 entries", entries(0, 500), entries(0, 500), 20,
         "KOLVANT.NUM: 480 more lines than the directory shows, kept in the file"},
        {"22 entries", entries(0, 22), entries(0, 22), 20,
         "KOLVANT.NUM: 2 more lines than the directory shows, kept in the file"},
        {"a name without a number", entries(0, 3) + bad + entries(3, 5), entries(0, 3) + bad + entries(3, 5), 3,
         "KOLVANT.NUM: 3 more lines than the directory shows, kept in the file"},
        {"a short line, the last without its line end", entries(0, 2) + shortline + "tail",
         entries(0, 2) + shortline + "tail", 2, "KOLVANT.NUM: 2 more lines than the directory shows, kept in the file"},
        {"^Z right after the last number", entries(0, 2) + pad("last") + "42\x1a", entries(0, 2) + pad("last") + "42\x1a",
         3, ""},
        {"^Z ends the text, what follows it stays", entries(0, 2) + "\x1a" + entries(2, 4),
         entries(0, 2) + "\x1a" + entries(2, 4), 2, ""},
        {"blank lines after 20 entries", entries(0, 20) + "\r\n  \r\n", entries(0, 20) + "\r\n  \r\n", 20, ""},
    };
    // Loads and saves with no change between, so the bytes must come back as they were. The notice
    // counts lines, not entries: after three entries, the line without a number and the two good
    // ones behind it make 3. Blank lines and what stands at or after ^Z are not counted.
    for (auto& c : cases) {
        writefile("KOLVANT.NUM", c.file);
        pbload();
        EXPECT_EQ(nc, c.entries) << c.what;
        // The pointer is kept because asking takes the notice away; the second call below must
        // give null. Null is turned into "" for the comparison.
        const char* n = pbnotice();
        EXPECT_EQ(n ? n : "", std::string(c.notice)) << c.what;
        EXPECT_EQ(pbnotice(), nullptr) << c.what << ": told once";
        ASSERT_EQ(pbsave(), 0) << c.what;
        EXPECT_EQ(readfile("KOLVANT.NUM"), c.saved) << c.what;
    }
}

// One change to a file of 500: the entry goes, all 499 others stay.
TEST_F(Directory, OneChangeToAFileOf500) {
    writefile("KOLVANT.NUM", entries(0, 500));
    pbload();
    // The bar starts on the first entry, so this deletes entry 0. Esc then leaves the list, and 13
    // (CR) says yes to the save question.
    press(K_DEL);
    press(K_ESC);
    press(13);
    EXPECT_EQ(run(), 0);
    // Only 20 of the 500 lines were ever in the table. The 480 others must come through the save
    // from the file itself.
    EXPECT_EQ(readfile("KOLVANT.NUM"), entries(1, 500));
    // No key may be left over: the dialog asked exactly as many questions as the script answers.
    EXPECT_EQ(dbl_keysleft(), 0);
}

// A file as an editor leaves it: blank lines, LF ends, a tab in a number,
// ^Z at the end. One change in the dialog changes that line and no other.
TEST_F(Directory, OneChangeKeepsEveryOtherByte) {
    // The number of b holds a blank and a tab. The table has it as 5551234, so a save that wrote
    // untouched entries from the table would change this line.
    const std::string a = pad("Depot") + "0815\n", b = pad("Plant") + "555 12\t34\n",
                      c = pad("  Lab") + " 0711-22 \r\n", d = pad("Last") + "99";
    // The last entry has no line end before ^Z. When a new entry follows, the save must first end
    // that line, then write the new one with LF like its neighbours, and keep ^Z last.
    const std::string file = "\n" + a + "\n\n" + b + "   \n" + c + d + "\x1a";
    struct {
        const char* what;
        std::function<void()> keys;
        std::string saved;
    } cases[] = {
        {"the second entry deleted", [&] { press(K_DOWN); press(K_DEL); },
         "\n" + a + "\n\n" + "   \n" + c + d + "\x1a"},
        {"the last entry deleted", [&] { press(K_END); press(K_DEL); }, "\n" + a + "\n\n" + b + "   \n" + c + "\x1a"},
        {"a new entry after the last", [&] { press(K_INS); type("New\r"); type("1 2\r"); },
         "\n" + a + "\n\n" + b + "   \n" + c + d + "\n" + pad("New") + "12\n\x1a"},
    };
    for (auto& k : cases) {
        writefile("KOLVANT.NUM", file);
        pbload();
        ASSERT_EQ(nc, 4) << k.what;
        EXPECT_EQ(std::string(pb[1].number), "5551234") << "the table's number is squeezed";
        k.keys();
        press(K_ESC);
        press(13);
        EXPECT_EQ(run(), 0) << k.what;
        EXPECT_EQ(readfile("KOLVANT.NUM"), k.saved) << k.what;
        EXPECT_EQ(dbl_keysleft(), 0) << k.what;
    }
    // Saved again as it now stands: the same bytes.
    pbload();
    ASSERT_EQ(pbsave(), 0);
    // The loop's last case left its file on disk, hence cases[2]. Loading and saving it without a
    // change must be stable.
    EXPECT_EQ(readfile("KOLVANT.NUM"), cases[2].saved);
}

// A file that is there but cannot be read shows an empty directory and is
// never saved over: a directory of that name, a file the system refuses
// to open, and one whose modes keep this user out (as another user, since
// root reads any file).
TEST_F(Directory, UnreadableFileIsNeverSavedOver) {
    // make puts the obstacle in place before the load, and undo clears it away so that the next
    // case starts with no KOLVANT.NUM.
    struct {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
    } cases[] = {
        {"a directory", [] { fs::create_directory("KOLVANT.NUM"); }, [] { fs::remove("KOLVANT.NUM"); }},
        {"an open refused", [] {
             writefile("KOLVANT.NUM", entries(0, 2));
             // Set after the file is written, so that the refusal is there for the load that
             // follows.
             dos_inject(EACCES, 1);
         }, [] { fs::remove("KOLVANT.NUM"); }},
    };
    for (auto& c : cases) {
        c.make();
        pbload();
        EXPECT_EQ(nc, 0) << c.what;
        const char* n = pbnotice();
        EXPECT_EQ(n ? n : "", std::string("KOLVANT.NUM could not be read: the directory will not be saved over it"))
            << c.what;
        // Gives the save something to write, so that its refusal does not come from an empty
        // table.
        settable({{"new", "1"}});
        // -2 stands for a file that could not be read at load; a save that fails on its own way
        // gives -1.
        EXPECT_EQ(pbsave(), -2) << c.what;
        EXPECT_FALSE(fs::exists("KOLVANT.$$$")) << c.what;
        c.undo();
    }
    // Modes: in a child that is another user where this one is root.
    writefile("KOLVANT.NUM", entries(0, 2));
    fs::permissions("KOLVANT.NUM", fs::perms::none);
    // Opens the directory to everyone, so that the other user could create files in it. The
    // refusal then has to come from the unreadable file and not from the directory.
    fs::permissions(".", fs::perms(0777));
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Status 3
        // means that the switch failed and the case proves nothing.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        pbload();
        settable({{"new", "1"}});
        // The exit status carries the result, as a failed expectation in the child would not reach
        // the parent's gtest. _exit skips the exit handlers and buffered output that the child
        // shares with its parent. The table must still hold the new entry after the refused save.
        _exit(pbsave() == -2 && nc == 1 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A child killed by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_NE(WEXITSTATUS(st), 3) << "no other user to be";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // Gives the modes back, or this process could not read the file either when it is not root.
    fs::permissions("KOLVANT.NUM", fs::perms(0600));
    EXPECT_EQ(readfile("KOLVANT.NUM"), entries(0, 2));

    // The save question says why.
    fs::remove("KOLVANT.NUM");
    fs::create_directory("KOLVANT.NUM");
    pbload();
    std::string said;
    press(K_INS);
    type("new\r2\r");
    press(K_ESC);
    press(13);
    look([&] { said = dbl_row(2 + 11).substr(3 + 13, 48); });
    // Closes the message; the CR before it answered the save question.
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    EXPECT_NE(said.find("Not saved: KOLVANT.NUM could not be read"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_directory("KOLVANT.NUM"));
}

TEST_F(Directory, DamagedFilesStayInTheTable) {
    // A fixed seed gives the same 300 files on each run, so a failure can be repeated.
    std::mt19937 rnd(5);
    for (int run = 0; run < 300; run++) {
        std::string f;
        int len = rnd() % 3000;
        for (int i = 0; i < len; i++) {
            int k = rnd() % 10;
            // Of ten draws two give a line end, two a blank, one a CR, one a NUL and four any
            // byte, which mixes broken lines with bytes that a text file would not hold.
            f += k < 2 ? '\n' : k < 4 ? ' ' : k < 5 ? '\r' : k < 6 ? '\0' : (char)(rnd() % 256);
        }
        writefile("KOLVANT.NUM", f);
        pbload();
        ASSERT_GE(nc, 0);
        ASSERT_LE(nc, 20);
        for (int i = 0; i < nc; i++) {
            ASSERT_LE(std::strlen(pb[i].name), 30u);
            ASSERT_LE(std::strlen(pb[i].number), 30u);
            // A line without a number gives no entry, so whatever the damage, no row may have an
            // empty number.
            ASSERT_GT(std::strlen(pb[i].number), 0u);
        }
    }
}

TEST_F(Directory, SaveWritesNamePaddedNumberCrLf) {
    // A short name that the save must pad, one that fills the field, and one already padded with
    // leading blanks that must stay.
    settable({{name5, "0815"}, {name30, "12"}, {pad("  lead"), "3"}});
    ASSERT_EQ(pbsave(), 0);
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad(name5) + "0815\r\n" + name30 + "12\r\n" + pad("  lead") + "3\r\n");
    // The save writes under this name first; none may remain once it has succeeded.
    EXPECT_FALSE(fs::exists("KOLVANT.$$$"));
    settable({});
    ASSERT_EQ(pbsave(), 0);
    EXPECT_EQ(readfile("KOLVANT.NUM"), "") << "the whole table, even an empty one";
}

TEST_F(Directory, FailedSaveKeepsTheOldFile) {
    writefile("KOLVANT.NUM", pad("old") + "1\r\n");
    settable({{"new", "2"}});
    // The new file's name leads to a device: it is not opened.
    fs::create_symlink("/dev/full", "KOLVANT.$$$");
    EXPECT_EQ(pbsave(), -1);
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad("old") + "1\r\n");
    // The link goes away first, so that the second failure can come only from the injected error.
    fs::remove("KOLVANT.$$$");
    // A file that cannot be created.
    dos_inject(EACCES, 1);
    EXPECT_EQ(pbsave(), -1);
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad("old") + "1\r\n");
}

// ---- the window ----

TEST_F(Directory, ListAndBar) {
    settable({{pad(name5), "0815"}, {pad("Plant"), "0711"}});
    std::vector<std::string> seen;
    // -2 is a value that barrow cannot return, so a look that never ran is told apart from a
    // missing bar.
    int bar = -2, title = 0;
    // Scripted before any key, so it sees the window as it first opens.
    look([&] {
        seen = {listname(0), listnumber(0), listname(1), listnumber(1), listname(2)};
        bar = barrow();
        title = dbl_row(2).find(" Dialing Directory ") != std::string::npos;
        title &= dbl_row(4).substr(8, 39) == "[CR] = Dial, [Ins] = New, [Del] = Clear";
    });
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    // The row below the last entry must be blank over the whole width of the name, hence pad("").
    EXPECT_EQ(seen, (std::vector<std::string>{pad(name5), pad("0815"), pad("Plant"), pad("0711"), pad("")}));
    EXPECT_EQ(bar, 0);
    EXPECT_TRUE(title);
}

TEST_F(Directory, MovementStopsAtTheEnds) {
    settable({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::vector<int> bars;
    // Run after each key, so the list of bars below has one value per key. Three entries fit on
    // one page, so PgUp and PgDn go to the ends, and 'x' moves nothing.
    auto mark = [&] { bars.push_back(barrow()); };
    // Up at the top, Down, Down, Down at the bottom, Home, End, PgUp, PgDn.
    for (int k : std::vector<int>{K_UP, K_DOWN, K_DOWN, K_DOWN, K_HOME, K_HOME, K_END, K_END, K_PGUP, K_PGDN, 'x'}) {
        press(k);
        look(mark);
    }
    press(13);
    std::string name, number;
    EXPECT_EQ(run(&name, &number), 1);
    EXPECT_EQ(bars, (std::vector<int>{0, 1, 2, 2, 0, 0, 2, 2, 0, 2, 2}));
    EXPECT_EQ(name, "c");
    EXPECT_EQ(number, "3");
}

TEST_F(Directory, EscReturnsNothingEvenWithASelection) {
    settable({{"a", "1"}, {"b", "2"}});
    press(K_DOWN);
    press(K_ESC);
    std::string name, number;
    EXPECT_EQ(run(&name, &number), 0);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(number, "unchanged");
}

TEST_F(Directory, CrOnAnEmptyDirectoryDialsNothing) {
    // Del with no entry changes nothing. CR can then leave at once with result 0, and no save
    // question comes.
    press(K_DEL);
    press(13);
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(fs::exists("KOLVANT.NUM")) << "nothing changed, nothing asked";
}

TEST_F(Directory, InsAddsAnEntryAndTheQuestionSavesIt) {
    settable({{pad("a"), "1"}});
    std::string q1, q2, during;
    int bar = -2;
    press(K_INS);
    type("Depot\r");
    type("0 8 15\r");
    // Taken before the list is drawn again: the row still shows "0 8 15" while the entry already
    // holds 0815.
    look([&] {
        bar = barrow();
        during = listnumber(1);
    });
    // Picks the new entry. Because the table has changed, the save question comes before the
    // dialog returns, and the second CR answers it.
    press(13);
    look([&] {
        q1 = dbl_row(2 + 11).substr(3 + 13, 48);
        q2 = dbl_row(2 + 13).substr(3 + 13, 48);
    });
    press(13);
    std::string name, number;
    EXPECT_EQ(run(&name, &number), 1);
    EXPECT_EQ(bar, 1) << "the bar on the new entry";
    EXPECT_EQ(during, pad("0 8 15")) << "shown as typed until redrawn";
    // A typed name is handed back without padding; the blanks are added only in the file.
    EXPECT_EQ(name, "Depot");
    EXPECT_EQ(number, "0815");
    EXPECT_EQ(q1, "     Save changes on disk?" + std::string(22, ' '));
    EXPECT_EQ(q2, "              [CR] = Yes, [Esc] = No" + std::string(12, ' '));
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad("a") + "1\r\n" + pad("Depot") + "0815\r\n");
}

TEST_F(Directory, EscToTheQuestionKeepsTheEntryInMemoryOnly) {
    writefile("KOLVANT.NUM", pad("a") + "1\r\n");
    pbload();
    press(K_INS);
    type("New\r");
    type("99\r");
    press(K_ESC);
    for (int k : std::vector<int>{'x', K_F1, K_ESC}) press(k);   // the question takes CR or Esc only
    EXPECT_EQ(run(), 0);
    // The loaded name has its 30 columns and the typed one does not, since it has not been through
    // the file.
    EXPECT_EQ(table(), (std::vector<entry>{{pad("a"), "1"}, {"New", "99"}}));
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad("a") + "1\r\n");
}

TEST_F(Directory, InsAddsNothingWhenAFieldIsLeftEmpty) {
    settable({{"a", "1"}});
    struct icase {
        const char* what;
        std::string keys;       // after Ins
    } cases[] = {
        {"empty name", "\r"},
        {"Esc in the name", "ab\x1b"},
        {"empty number", "name\r\r"},
        {"Esc in the number", "name\r12\x1b"},
        {"a number of blanks only", "name\r  \t \r"},
    };
    for (auto& c : cases) {
        std::string row;
        int bar = -2;
        press(K_INS);
        type(c.keys);
        look([&] {
            // 64 cells from column 8 reach to the end of the number at column 71, so this sees
            // whether both input fields were wiped.
            row = dbl_row(listrow + 1).substr(namecol, 64);
            bar = barrow();
        });
        // One Esc is enough, because without a change there is no save question.
        press(K_ESC);
        EXPECT_EQ(run(), 0) << c.what;
        EXPECT_EQ(nc, 1) << c.what;
        EXPECT_EQ(row, std::string(64, ' ')) << c.what;
        EXPECT_EQ(bar, 0) << c.what;
    }
}

TEST_F(Directory, EveryAcceptedEntrySurvivesSaveAndReload) {
    const std::string num30(30, '7');
    struct scase {
        std::string typedname, typednumber;
        // The entry as it comes back from disk: the name padded to 30, blanks gone from the
        // number, a line feed in the name turned into a blank. A name of blanks is accepted,
        // unlike an empty one.
        entry back;
    } cases[] = {
        {"Depot", "0815", {pad("Depot"), "0815"}},
        {name30, "1", {name30, "1"}},
        {"   leading", "2", {pad("   leading"), "2"}},
        {"wide", num30, {pad("wide"), num30}},
        {"groups", "07 11  22", {pad("groups"), "071122"}},
        {"   ", "3", {pad(""), "3"}},
        {"line\nend", "4", {pad("line end"), "4"}},
    };
    // All seven go in during one run of the dialog, with one save question at the end.
    for (auto& c : cases) {
        press(K_INS);
        type(c.typedname + "\r");
        type(c.typednumber + "\r");
    }
    press(K_ESC);
    press(13);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(nc, 7);
    pbload();
    std::vector<entry> want;
    for (auto& c : cases) want.push_back(c.back);
    EXPECT_EQ(table(), want);
    ASSERT_EQ(pbsave(), 0);
    std::string once = readfile("KOLVANT.NUM");
    pbload();
    // Saves what has just been read, to show that padding and squeezing do nothing more the second
    // time.
    ASSERT_EQ(pbsave(), 0);
    EXPECT_EQ(readfile("KOLVANT.NUM"), once) << "a reloaded table writes the same lines";
}

TEST_F(Directory, InsStopsAt15) {
    std::vector<entry> v;
    // The table itself has room for 20, but Ins stops when the list's 15 rows are full.
    for (int i = 0; i < 15; i++) v.push_back({"e" + std::to_string(i), std::to_string(i)});
    settable(v);
    int field = -1;
    press(K_INS);
    // Looks at the row just below the list, where a sixteenth name would be typed.
    look([&] { field = dbl_attr(namecol, listrow + 15) == whi; });
    press('x');
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(nc, 15);
    EXPECT_EQ(field, 0) << "no name field opens";
    EXPECT_EQ(dbl_keysleft(), 0);
}

TEST_F(Directory, DelMovesTheRestUp) {
    settable({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::vector<std::string> rows;
    int bar1 = -2, bar2 = -2, bar3 = -2;
    press(K_DOWN);
    press(K_DEL);   // b goes
    // The bar stays on row 1, which now shows c.
    look([&] {
        rows = {listname(0).substr(0, 1), listname(1).substr(0, 1), listname(2).substr(0, 1)};
        bar1 = barrow();
    });
    press(K_DEL);   // c, the last one, goes: the selection moves up
    look([&] { bar2 = barrow(); });
    press(K_DEL);   // a
    look([&] { bar3 = barrow(); });
    press(K_DEL);   // nothing left
    // The first Esc leaves the list; the second says no to the save question.
    press(K_ESC);
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "c", " "}));
    EXPECT_EQ(bar1, 1);
    EXPECT_EQ(bar2, 0);
    EXPECT_EQ(bar3, 0) << "an empty list keeps the bar on the first row";
    EXPECT_EQ(nc, 0);
}

TEST_F(Directory, EntriesBeyond15ScrollIntoView) {
    std::string f;
    // 18 entries for 15 rows, so the list can start at entry 0, 1, 2 or 3.
    for (int i = 0; i < 18; i++) f += pad("entry " + std::to_string(i)) + std::to_string(100 + i) + "\r\n";
    writefile("KOLVANT.NUM", f);
    pbload();
    ASSERT_EQ(nc, 18);
    struct view {
        std::string first, last;
        int bar;
        int up, down;     // the arrows beside the list
    };
    std::vector<view> views;
    auto snap = [&] {
        // Column 74 lies to the right of the bar, which ends at column 72. The mask keeps the
        // character code positive where char is signed.
        views.push_back({listname(0).substr(0, 8), listname(14).substr(0, 8), barrow(),
                         (int)(dbl_row(listrow)[74] & 0xFF), (int)(dbl_row(listrow + 14)[74] & 0xFF)});
    };
    look(snap);
    for (int i = 0; i < 15; i++) press(K_DOWN);
    look(snap);   // entry 15: one row scrolled
    press(K_END);
    look(snap);
    for (int i = 0; i < 14; i++) press(K_UP);
    look(snap);   // entry 3 on the first row
    press(K_UP);
    look(snap);   // entry 2: scrolled back by one
    // Deletes entry 17 at the bottom. With 17 left the list must start at entry 2, so that the
    // last row is not left empty.
    press(K_END);
    press(K_DEL);
    look(snap);
    press(K_ESC);
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    // Stops here if a look did not run, since the loop below indexes views without a check.
    ASSERT_EQ(views.size(), 6u);
    auto v = [](std::string f, std::string l, int bar, int up, int down) { return view{f, l, bar, up, down}; };
    std::vector<view> want = {
        v("entry 0 ", "entry 14", 0, ' ', 0x19), v("entry 1 ", "entry 15", 14, 0x18, 0x19),
        v("entry 3 ", "entry 17", 14, 0x18, ' '), v("entry 3 ", "entry 17", 0, 0x18, ' '),
        v("entry 2 ", "entry 16", 0, 0x18, 0x19), v("entry 2 ", "entry 16", 14, 0x18, ' '),
    };
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(views[i].first, want[i].first) << i;
        EXPECT_EQ(views[i].last, want[i].last) << i;
        EXPECT_EQ(views[i].bar, want[i].bar) << i;
        EXPECT_EQ(views[i].up, want[i].up) << i;
        EXPECT_EQ(views[i].down, want[i].down) << i;
    }
}

TEST_F(Directory, FailedSaveSaysSoAndKeepsTheFile) {
    writefile("KOLVANT.NUM", pad("old") + "1\r\n");
    pbload();
    // The save must fail on this link, so the yes to the question leads to the message instead.
    fs::create_symlink("/dev/full", "KOLVANT.$$$");
    std::string said;
    press(K_INS);
    type("new\r2\r");
    press(K_ESC);
    press(13);
    look([&] { said = dbl_row(2 + 11).substr(3 + 13, 48); });
    press(13);   // not this: only Esc closes the message
    press(K_ESC);
    EXPECT_EQ(run(), 0);
    EXPECT_NE(said.find("Not saved"), std::string::npos) << said;
    EXPECT_EQ(readfile("KOLVANT.NUM"), pad("old") + "1\r\n");
    EXPECT_EQ(nc, 2) << "the entry stays for this run";
    EXPECT_EQ(dbl_keysleft(), 0);
}

TEST_F(Directory, ReadAtStartUp) {
    writefile("KOLVANT.NUM", pad("Depot") + "0815\r\n");
    // SetUp has already run init with no file there, so the program is ended and started again to
    // read this one.
    finish();
    dbl_reset();
    init(0);
    EXPECT_EQ(table(), (std::vector<entry>{{pad("Depot"), "0815"}}));
}

}  // namespace
