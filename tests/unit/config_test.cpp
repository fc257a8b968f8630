// Profiles: configuration files against the settings they give, or the
// message and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "../app/kolvant.h"

// Feeds configuration texts, environment settings and arguments to parseopts and checks the
// settings that come out, or the message and the return value 2. The parse helper does the
// groundwork: it clears the environment, writes the files into a scratch directory, points the
// program at them and makes the call. The environment, cfgsysfile and opts belong to the whole
// process, so what one call leaves there is seen by the next unless it is reset. The save tests
// rest on this: cfgsave is told neither a file nor a profile, so a parse has to come before it.
int rq5main(int argc, char** argv);

namespace {

// Cleared at the start of each parse, so that neither the shell that runs the tests nor an earlier
// case adds a setting. A variable that a test sets but that is absent here, such as HOME, stays
// set for the tests after it.
const char* const vars[] = {"RQ5TERM_BAUD", "RQ5TERM_FORMAT", "RQ5TERM_EMULATION", "RQ5TERM_COM2",
                            "RQ5TERM_DRIVE_D", "RQ5TERM_QUIET", "RQ5TERM_LOG", "XDG_CONFIG_HOME"};

struct Files {
    // Has to stay the first member: members are initialised in the order of their declaration, and
    // the two paths below are built from this one.
    std::string dir = dbl_tmpdir("cfg");
    // The place beneath XDG_CONFIG_HOME, which parse sets to dir.
    std::string user = dir + "/rq5term/config";
    std::string sys = dir + "/etc.conf";
    // Makes the directory but neither file, so a test that writes nothing runs with both files
    // missing.
    Files() { mkdir((dir + "/rq5term").c_str(), 0755); }
    // The single quotes keep a path with spaces in one piece for the shell.
    ~Files() { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string& name, const std::string& text) {
        // Binary mode lets the "\r\n" of the save cases reach the disk unchanged. Opening also
        // empties the file, so a second write replaces the first text instead of adding to it.
        std::ofstream f(name, std::ios::binary);
        f << text;
    }
};

// parseopts over the files: the user's file `user` and the system's `sys`
// ("" for none), settings `env`, arguments `args`.
int parse(Files& fs, const std::string& user, const std::string& sys, std::vector<std::pair<const char*, const char*>> env,
          std::vector<const char*> args, startopts* o, std::string* msg) {
    // Has to come before the setenv calls below, or it would wipe the case's own settings.
    for (const char* v : vars) unsetenv(v);
    // An empty text writes nothing, but it does not remove a file from an earlier parse on the
    // same Files. The save test uses this to read back what was saved.
    if (!user.empty()) fs.write(fs.user, user);
    if (!sys.empty()) fs.write(fs.sys, sys);
    setenv("XDG_CONFIG_HOME", fs.dir.c_str(), 1);
    // Set on every call, because each Files has its own path.
    cfgsysfile = fs.sys.c_str();
    for (auto& [k, v] : env) setenv(k, v, 1);
    std::vector<char*> argv{(char*)"rq5term"};
    for (const char* a : args) argv.push_back((char*)a);
    // The closing null is part of the vector, hence the "- 1" in the count below: for {"rpi"} the
    // vector holds three pointers and the count passed is 2.
    argv.push_back(nullptr);
    char err[300];
    int r = parseopts((int)argv.size() - 1, argv.data(), o, err, sizeof err);
    *msg = err;
    return r;
}

// Several tests count on these values. [default] lies beneath the other profiles, so rpi takes 7
// data bits from it but brings its own speed. In [usb] the group of the pattern fills %m1: "usb12"
// gives /dev/ttyUSB12. The text ends inside [usb], so a line appended to it becomes a key of that
// profile.
const std::string boards =
    "# three boards\n"
    "[default]\n"
    "baud = 9600\n"
    "format = 7E1\n"
    "\n"
    "[rpi]\n"
    "device = /dev/ttyUSB0\n"
    "baud = 115200   ; the console\n"
    "emulation = vt\n"
    "quiet = yes\n"
    "\n"
    "[usb]\n"
    "pattern = ^usb([0-9]+)$\n"
    "device = /dev/ttyUSB%m1\n"
    "log = ~/logs/%Y-%m-%d-%%-board.log\n"
    "com2 = tcp:127.0.0.1:2001\n";

struct good {
    const char* what;
    std::string user, sys;
    // Set after the clearing, so a case sees just these of the settings in vars, besides
    // XDG_CONFIG_HOME.
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<const char*> args;
    // With no source naming them, the speed is 4800 and the data bits are 8; a row that expects
    // these shows that nothing else got in.
    long speed;
    int dbits;
    const char* dev;           // null: none
    int vt, quiet;
};

TEST(Config, FilesGiveTheirSettings) {
    // The rows build up the order of precedence. For rpi the file's [default] says 9600, the
    // profile 115200, RQ5TERM_BAUD 57600 and -b 230400, and each later one beats those before it.
    // The same goes for the two files: [default] baud is 19200 in the user's and 2400 in the
    // system's, yet "lab" gets 300, since a named profile beats both.
    const good goods[] = {
        {"no file at all", "", "", {}, {}, 4800, 8, nullptr, 0, 0},
        {"[default] alone", boards, "", {}, {}, 9600, 7, nullptr, 0, 0},
        {"a profile by name over [default]", boards, "", {}, {"rpi"}, 115200, 7, "/dev/ttyUSB0", 1, 1},
        {"the same by -n", boards, "", {}, {"-n", "rpi"}, 115200, 7, "/dev/ttyUSB0", 1, 1},
        {"a DEVICE beside -n stands", boards, "", {}, {"-nrpi", "/dev/ttyACM0"}, 115200, 7, "/dev/ttyACM0", 1, 1},
        {"a path is no profile's name", boards, "", {}, {"./rpi"}, 9600, 7, "./rpi", 0, 0},
        {"the settings over the file", boards, "", {{"RQ5TERM_BAUD", "57600"}}, {"rpi"}, 57600, 7, "/dev/ttyUSB0", 1, 1},
        {"the command line over both", boards, "", {{"RQ5TERM_BAUD", "57600"}}, {"rpi", "-b", "230400", "--format=8N1"},
         230400, 8, "/dev/ttyUSB0", 1, 1},
        {"a pattern and its group", boards, "", {}, {"usb12"}, 9600, 7, "/dev/ttyUSB12", 0, 0},
        {"no pattern matches", boards, "", {}, {"/dev/usbx"}, 9600, 7, "/dev/usbx", 0, 0},
        {"a bare word that is a kind of line", boards, "", {}, {"loop"}, 9600, 7, "loop", 0, 0},
        {"the user's file over the system's", "[default]\nbaud = 19200\n",
         "[default]\nbaud = 2400\nformat = 8N2\n[lab]\nbaud = 300\n", {}, {"lab"}, 300, 8, nullptr, 0, 0},
        {"the system's file alone", "", "[default]\nemulation = vt\n", {}, {}, 4800, 8, nullptr, 1, 0},
        {"a key's last place wins", "[default]\nbaud = 1200\nbaud = 2400\n[x]\nbaud = 300\n", "", {}, {}, 2400, 8,
         nullptr, 0, 0},
        {"an empty file", "\n\n; nothing\n", "", {}, {}, 4800, 8, nullptr, 0, 0},
        {"quiet off in the profile", "[default]\nquiet = yes\n[b]\nquiet = no\n", "", {}, {"b"}, 4800, 8, nullptr, 0, 0},
        {"quiet from its setting", "", "", {{"RQ5TERM_QUIET", "1"}}, {}, 4800, 8, nullptr, 0, 1},
    };
    for (const good& g : goods) {
        SCOPED_TRACE(g.what);
        // A new directory for each row, so that an empty text really means a missing file.
        Files fs;
        startopts o;
        std::string msg;
        // A failed parse ends the whole test here, as the fields of o would mean nothing.
        ASSERT_EQ(parse(fs, g.user, g.sys, g.env, g.args, &o, &msg), 0) << msg;
        EXPECT_EQ(o.speed, g.speed);
        EXPECT_EQ(o.dbits, g.dbits);
        // EXPECT_STREQ takes two null pointers as equal, which the rows without a device need.
        EXPECT_STREQ(o.dev, g.dev);
        EXPECT_EQ(o.vt, g.vt);
        EXPECT_EQ(o.quiet, g.quiet);
    }
}

// The example that the package ships is a file the program takes.
TEST(Config, TheShippedExampleReads) {
    // Finds the source tree from this file's own path by cutting at the last "/tests/":
    // /src/tests/unit/config_test.cpp gives /src/examples/config. The build has to pass the
    // compiler a path with a directory before "tests".
    std::string example = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) + "/examples/config";
    Files fs;
    startopts o;
    std::string msg;
    ASSERT_EQ(parse(fs, "", "", {}, {"--config", example.c_str(), "acm3"}, &o, &msg), 0) << msg;
    EXPECT_STREQ(o.dev, "/dev/ttyACM3");
    EXPECT_EQ(o.speed, 115200);
    EXPECT_EQ(o.quiet, 1);
    ASSERT_EQ(parse(fs, "", "", {}, {"--config", example.c_str(), "router"}, &o, &msg), 0) << msg;
    EXPECT_EQ(o.speed, 9600);
    EXPECT_EQ(o.flow, 2);
    ASSERT_EQ(parse(fs, "", "", {}, {"--config", example.c_str(), "rpi"}, &o, &msg), 0) << msg;
    EXPECT_EQ(o.nodcd, 1);
    stampsw();   // the router's time stamps off again
}

// strftime fields and ~ in the log's name; the doubles' clock stands at
// the first of January 2000.
TEST(Config, LogNameTakesTheDateAndHome) {
    Files fs;
    startopts o;
    std::string msg;
    // Fixed here because the "~" in the log's name becomes this directory.
    setenv("HOME", "/home/tester", 1);
    ASSERT_EQ(parse(fs, boards, "", {}, {"usb1"}, &o, &msg), 0) << msg;
    // %Y-%m-%d gives 2000-01-01 and "%%" leaves a single "%".
    EXPECT_STREQ(o.log, "/home/tester/logs/2000-01-01-%-board.log");
    // No profile is named here, so the fields are filled in for a name from the command line as
    // well.
    ASSERT_EQ(parse(fs, boards, "", {}, {"--log", "cap-%y.log"}, &o, &msg), 0) << msg;
    EXPECT_STREQ(o.log, "cap-00.log");
}

// The keys of the script and the plot view, as their options.
TEST(Config, ScriptAndPlotKeys) {
    Files fs;
    startopts o;
    std::string msg;
    ASSERT_EQ(parse(fs, "[b]\nscript = /srv/login.lua\nscript-run = once\nplot = yes\n", "", {}, {"b"}, &o, &msg), 0)
        << msg;
    EXPECT_EQ(o.plot, 1);
    EXPECT_STREQ(o.script, "/srv/login.lua");
    EXPECT_EQ(parse(fs, "[b]\nscript-run = sometimes\n", "", {}, {"b"}, &o, &msg), 2);
    // Position 0 means that the message begins with this text; the words that follow it are left
    // open.
    EXPECT_EQ(msg.find("rq5term: " + fs.user + ":2: script-run: 'sometimes' is not"), 0u) << msg;
}

// The ports' settings come from the file beneath the environment's.
TEST(Config, PortSettingsGoBeneathTheEnvironment) {
    Files fs;
    startopts o;
    std::string msg;
    // The added line lands in [usb], the last section of boards, and "usb1" picks that profile by
    // its pattern.
    ASSERT_EQ(parse(fs, boards + "drive-d = /srv\n", "", {}, {"usb1"}, &o, &msg), 0) << msg;
    // These two keys have no field checked in startopts: parseopts hands them on through the
    // environment.
    EXPECT_STREQ(std::getenv("RQ5TERM_COM2"), "tcp:127.0.0.1:2001");
    EXPECT_STREQ(std::getenv("RQ5TERM_DRIVE_D"), "/srv");
    // The variable is already set when the file is read, so the profile's com2 leaves it alone.
    ASSERT_EQ(parse(fs, boards, "", {{"RQ5TERM_COM2", "loop"}}, {"usb1"}, &o, &msg), 0) << msg;
    EXPECT_STREQ(std::getenv("RQ5TERM_COM2"), "loop");
    ASSERT_EQ(parse(fs, "[b]\ndcd = ignore\n", "", {}, {"b"}, &o, &msg), 0) << msg;
    EXPECT_EQ(o.nodcd, 1);
    // parse clears the variables only when it starts, so what the last one left would otherwise
    // outlive this test.
    unsetenv("RQ5TERM_COM2");
    unsetenv("RQ5TERM_DRIVE_D");
}

struct bad {
    std::string user;
    std::vector<const char*> args;
    // "%e" stands for the system's file in the same way.
    std::string msg;   // %s: the user's file
};

TEST(Config, FaultsGiveTheFileTheLineAndStatus2) {
    const bad bads[] = {
        {"[default]\n\nspeed = 9600\n", {}, "rq5term: %s:3: 'speed' is no key of a profile (see rq5term(1), FILES)"},
        {"[a]\nbaud = 9600\n[b]\nbaud = fast\n", {"b"},
         "rq5term: %s:4: baud: 'fast' is not a speed in bits per second, such as 115200"},
        {"[a]\nformat = 9Q1\n", {"a"},
         "rq5term: %s:2: format: '9Q1' is not data bits 5-8, parity N, E, O, M or S, stop bits 1 or 2, such as 8N1 or 7E1"},
        {"[a]\nhex = maybe\n", {"-n", "a"}, "rq5term: %s:2: hex: 'maybe' is not yes or no"},
        {"[a]\ndcd = off\n", {"a"}, "rq5term: %s:2: dcd: 'off' is not ignore or watch"},
        {"[a]\npattern = (\n", {"x"}, "rq5term: %s:2: pattern: '(' is not a regular expression"},
        {"baud = 9600\n", {}, "rq5term: %s:1: 'baud' stands before any [section]"},
        {"[a]\nthis is no line\n", {}, "rq5term: %s:2: not a [section], a key = value or a comment"},
        {"[a]\n[b\n", {}, "rq5term: %s:2: not a [section], a key = value or a comment"},
        {"[a]\nhelp = yes\n", {}, "rq5term: %s:2: 'help' is no key of a profile (see rq5term(1), FILES)"},
        {"[a]\nbaud = 9600\n", {"-n", "b"}, "rq5term: --profile: no profile 'b' in %e, %s"},
        {"[a]\nbaud = 9600\n[b]\npattern = ^b[0-9]$\n", {"bx"}, "rq5term: bx: neither a profile nor a device (the profiles: a, b)"},
        {"[a]\nlog = " + std::string(300, 'x') + "\n", {}, "rq5term: %s:2: the line is longer than 198 characters"},
    };
    for (const bad& b : bads) {
        Files fs;
        std::string want = b.msg;
        // The paths are known only at run time. The test for npos is needed because replace throws
        // when its position lies past the end.
        if (want.find("%s") != std::string::npos) want.replace(want.find("%s"), 2, fs.user);
        if (want.find("%e") != std::string::npos) want.replace(want.find("%e"), 2, fs.sys);
        SCOPED_TRACE(want);
        startopts o;
        std::string msg;
        // EXPECT rather than ASSERT, so that one wrong message does not hide the rows after it.
        EXPECT_EQ(parse(fs, b.user, "", {}, b.args, &o, &msg), 2);
        EXPECT_EQ(msg, want);
    }
}

TEST(Config, AFileThatCannotBeReadIsNamed) {
    Files fs;
    startopts o;
    std::string msg;
    mkdir((fs.dir + "/adir").c_str(), 0755);
    std::string cf = fs.dir + "/adir";
    EXPECT_EQ(parse(fs, "", "", {}, {"--config", cf.c_str()}, &o, &msg), 2);
    EXPECT_EQ(msg, "rq5term: " + cf + ": Is a directory");
    // the user's file as a directory too
    mkdir(fs.user.c_str(), 0755);
    // The empty text matters here: parse must not try to write to a path that is now a directory.
    EXPECT_EQ(parse(fs, "", "", {}, {}, &o, &msg), 2);
    EXPECT_EQ(msg, "rq5term: " + fs.user + ": Is a directory");
    // a file named by --config must be there; the others need not
    std::string none = fs.dir + "/none";
    EXPECT_EQ(parse(fs, "", "", {}, {"--config", none.c_str()}, &o, &msg), 2);
    EXPECT_EQ(msg, "rq5term: " + none + ": No such file or directory");
}

// --config reads that file alone.
TEST(Config, ConfigNamesTheOnlyFile) {
    Files fs;
    startopts o;
    std::string msg;
    std::string other = fs.dir + "/other";
    fs.write(other, "[default]\nbaud = 38400\n");
    ASSERT_EQ(parse(fs, "[default]\nformat = 7E1\n", "[default]\nflow = hard\n", {}, {"--config", other.c_str()}, &o, &msg), 0)
        << msg;
    EXPECT_EQ(o.speed, 38400);
    // 8 data bits and flow 0 are the values without any file: had the user's file been read there
    // would be 7, and with the system's "flow = hard" the flow would be 1.
    EXPECT_EQ(o.dbits, 8);
    EXPECT_EQ(o.flow, 0);
}

// The program stops on a bad file before it takes the terminal.
TEST(Config, BadFileEndsTheProgramWithStatus2) {
    Files fs;
    startopts o;
    std::string msg;
    // Called for what it leaves behind, the bad file and the environment that leads to it, so its
    // result is not looked at.
    parse(fs, "[default]\nbaud = 0\n", "", {}, {}, &o, &msg);
    dbl_reset();
    std::vector<char*> argv{(char*)"rq5term", nullptr};
    EXPECT_EQ(rq5main(1, argv.data()), 2);
    // Gives the global options their defaults back for the tests that follow in the same process.
    opts = startopts();
}

// Binary, so that line ends are compared as they are. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct savecase {
    const char* what;
    std::string before;
    std::vector<const char*> args;
    std::string after;
};

// Alt-P's save: 115200 7E1, RTS/CTS on COM1 into the profile in use.
TEST(Config, SaveChangesOnlyTheValuesItWrites) {
    // Keys that the profile has are changed in place, with their spacing and trailing comment
    // kept: "format =  8N1   ; as shipped" becomes "format =  7E1   ; as shipped". Missing keys
    // follow the profile's last key, before the blank line that parts it from the next section.
    // Where [default] has to be added, an unfinished last line is ended first and a blank line put
    // between.
    const savecase cases[] = {
        {"the values where they stand, the rest byte for byte",
         "# boards\n[default]\nbaud = 9600\n\n[rpi]\n; the console\nbaud=4800\nformat =  8N1   ; as shipped\n"
         "  ; an indented comment\nflow = none\ndevice = /dev/ttyUSB0\n\n[lab]\nbaud = 300\nformat = 8N1\nflow = soft\n",
         {"rpi"},
         "# boards\n[default]\nbaud = 9600\n\n[rpi]\n; the console\nbaud=115200\nformat =  7E1   ; as shipped\n"
         "  ; an indented comment\nflow = hard\ndevice = /dev/ttyUSB0\n\n[lab]\nbaud = 300\nformat = 8N1\nflow = soft\n"},
        {"missing keys after the profile's last, in the file's line ends",
         "[rpi]\r\ndevice = /dev/ttyUSB0\r\n\r\n[lab]\r\nbaud = 300\r\n", {"rpi"},
         "[rpi]\r\ndevice = /dev/ttyUSB0\r\nbaud = 115200\r\nformat = 7E1\r\nflow = hard\r\n\r\n[lab]\r\nbaud = 300\r\n"},
        {"the parts of the format too, where the profile has them",
         "[b]\ndatabits = 8\nparity = none\ncom = 2\n", {"b"},
         "[b]\ndatabits = 7\nparity = even\ncom = 1\nbaud = 115200\nformat = 7E1\nflow = hard\n"},
        {"without a profile, [default], added at the end", "[lab]\nbaud = 300", {},
         "[lab]\nbaud = 300\n\n[default]\nbaud = 115200\nformat = 7E1\nflow = hard\n"},
        {"no file yet", "", {}, "[default]\nbaud = 115200\nformat = 7E1\nflow = hard\n"},
    };
    for (const savecase& c : cases) {
        SCOPED_TRACE(c.what);
        Files fs;
        startopts o;
        std::string msg;
        // Takes away the directory that Files made, so the save has to create it as well as the
        // file.
        if (c.before.empty()) rmdir((fs.dir + "/rq5term").c_str());
        // Settles which file and which profile the save below writes to.
        ASSERT_EQ(parse(fs, c.before, "", {}, c.args, &o, &msg), 0) << msg;
        char err[100];
        ASSERT_EQ(cfgsave(115200, 7, 1, 1, 0, 1, err, sizeof err), 0) << err;
        EXPECT_EQ(slurp(fs.user), c.after);
        // read again, the file gives what was saved
        ASSERT_EQ(parse(fs, "", "", {}, c.args, &o, &msg), 0) << msg;
        EXPECT_EQ(o.speed, 115200);
        EXPECT_EQ(o.dbits, 7);
        EXPECT_EQ(o.flow, 1);
    }
}

}  // namespace
