// The command interpreter: which one runs, how, and what pc_shell reports.
// (Without pc_init there is no full-screen mode to leave; the rest is as in
// the program.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc.h"

using namespace rq5;

namespace {

struct Shell : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/rq5shell.XXXXXX";
        dir = mkdtemp(tmpl);
        unsetenv("COMSPEC");
        unsetenv("SHELL");
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string read(const std::string& name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // An interpreter that notes its name and arguments and exits with `st`.
    std::string interp(const std::string& name, int st) {
        std::string path = dir + "/" + name;
        std::ofstream f(path);
        f << "#!/bin/sh\necho \"" << name << " $*\" >> " << dir << "/ran\nexit " << st << "\n";
        f.close();
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(Shell, ComspecFirstThenShellThenBinSh) {
    setenv("COMSPEC", interp("comspec", 0).c_str(), 1);
    setenv("SHELL", interp("shell", 0).c_str(), 1);
    EXPECT_EQ(pc_shell("dir"), 0);
    setenv("COMSPEC", "", 1);
    EXPECT_EQ(pc_shell("dir"), 0);
    EXPECT_EQ(read("ran"), "comspec -c dir\nshell -c dir\n");
    unsetenv("COMSPEC");
    unsetenv("SHELL");
    EXPECT_EQ(pc_shell(("echo sh > " + dir + "/sh").c_str()), 0);
    EXPECT_EQ(read("sh"), "sh\n");
}

TEST_F(Shell, EmptyCommandIsAnInteractiveInterpreter) {
    setenv("COMSPEC", interp("comspec", 5).c_str(), 1);
    EXPECT_EQ(pc_shell(""), 0) << "it ran: how the user left it is no failure";
    EXPECT_EQ(read("ran"), "comspec \n");
}

TEST_F(Shell, StatusOfTheCommand) {
    setenv("COMSPEC", "/bin/sh", 1);
    EXPECT_EQ(pc_shell("exit 3"), 3);
    EXPECT_EQ(pc_shell("true"), 0);
    EXPECT_EQ(pc_shell("kill -TERM $$"), 128 + SIGTERM);
}

TEST_F(Shell, InterpreterThatCannotStart) {
    setenv("COMSPEC", (dir + "/missing").c_str(), 1);
    EXPECT_NE(pc_shell(""), 0);
    EXPECT_NE(pc_shell("true"), 0);
    std::string noexec = dir + "/noexec";
    std::ofstream(noexec) << "#!/bin/sh\n";
    setenv("COMSPEC", noexec.c_str(), 1);
    EXPECT_NE(pc_shell(""), 0);
}

// The program ignores SIGPIPE and catches the stop signals; the shell gets
// them as a fresh program has them.
TEST_F(Shell, SignalsAsAFreshProgramHasThem) {
    signal(SIGPIPE, SIG_IGN);
    setenv("COMSPEC", "/bin/sh", 1);
    EXPECT_EQ(pc_shell("kill -PIPE $$; exit 0"), 128 + SIGPIPE);
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
