// The Linux printer: a file, a device, a spooler behind a pipe.
//
// The printer reads RQ5TERM_LPT1 once, at its first use, so every case runs
// in a child process of its own and hands back what it saw as exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "pc.h"

using namespace rq5;

namespace {

// Bit 0x10 must be set and 0x20 clear, so a status with both set (0x30) counts as not ready. The
// int result lets a case pack two answers into one exit code.
int ready() { return (pc_prnstatus() & 0x30) == 0x10; }

void print(const std::string& s) {
    // Unsigned, so that 0xFF goes out as 255 and not as -1.
    for (unsigned char c : s) pc_prnchar(c);
}

// The body's result, or 100 + the signal that ended the child.
int inchild(const std::string& lpt, std::function<int()> body) {
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored SIGPIPE would be inherited across fork and hide a missing guard in the
        // printer. With the default action an unguarded write to a dead spooler ends the child,
        // and the case sees 113 (100 + 13).
        signal(SIGPIPE, SIG_DFL);
        setenv("RQ5TERM_LPT1", lpt.c_str(), 1);
        // _exit runs no exit handlers and flushes no stdio buffers, so the child neither repeats
        // the parent's cleanup nor pushes out bytes the printer still held back.
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Bodies must return less than 100 to stay distinct from a signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

std::string slurp(const std::string& path) {
    // A missing file reads as an empty string, the same as an empty one.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits for a file that another process writes to hold `want`.
std::string await(const std::string& path, const std::string& want) {
    std::string got;
    // At most 1000 looks 10 ms apart, about ten seconds. On timeout the last content is returned,
    // so the failed comparison shows what did arrive.
    for (int i = 0; i < 1000; i++) {
        got = slurp(path);
        if (got == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
}

class PcPrinter : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char t[] = "/tmp/rq5prnXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string path(const char* n) { return dir + "/" + n; }
};

TEST_F(PcPrinter, FileIsAppendedTo) {
    std::string out = path("prn.txt");
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the child opens the file.
    std::ofstream(out) << "old\n";
    EXPECT_EQ(inchild(out, [] {
                  int r = ready();
                  print(std::string("A\r\n\xff\x01", 5));
                  // Bit 0 is ready before printing, bit 1 ready after: 3 means both, 1 means
                  // printing broke it, 0 means never ready.
                  return r + 2 * ready();
              }),
              3);
    EXPECT_EQ(slurp(out), std::string("old\nA\r\n\xff\x01", 9));
}

TEST_F(PcPrinter, MissingFileIsCreated) {
    std::string out = path("new.txt");
    EXPECT_EQ(inchild(out, [] {
                  print("x");
                  return ready();
              }),
              1);
    EXPECT_EQ(slurp(out), "x");
}

TEST_F(PcPrinter, RelativeNameStaysInTheFirstDirectory) {
    std::string d = dir;
    EXPECT_EQ(inchild("rel.txt", [d] {
                  if (chdir(d.c_str()) != 0) return 9;
                  // This first use must come before the change to "/": it ties the relative name
                  // to the scratch directory. The 9 marks a failed chdir, apart from the 0 or 1 of
                  // ready().
                  int r = ready();
                  if (chdir("/") != 0) return 9;
                  print("ab");
                  return r;
              }),
              1);
    EXPECT_EQ(slurp(path("rel.txt")), "ab");
}

TEST_F(PcPrinter, FileThatCannotBeOpenedIsNotReady) {
    // One path lacks its parent directories, the other is itself a directory.
    for (std::string out : {path("no/such/dir/prn.txt"), dir}) {
        EXPECT_EQ(inchild(out, [] {
                      int r = ready();
                      print("x");
                      return r + 2 * ready();
                  }),
                  0)
            << out;
    }
    struct stat st;
    EXPECT_NE(stat(path("no").c_str(), &st), 0);
}

// A pipe, read by nobody or by someone, is no printer: refused at once,
// never waited for (an open of it would wait for a reader for good).
TEST_F(PcPrinter, PipeIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(inchild(path("fifo"), [] {
                  alarm(5);   // a wait for good ends the child with SIGALRM
                  int r = ready();
                  print("x");
                  return r + 2 * ready();
              }),
              0);
    int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(inchild(path("fifo"), [] {
                  alarm(5);
                  print("x");
                  return ready();
              }),
              0);
    char b;
    EXPECT_LE(read(reader, &b, 1), 0) << "nothing went into the pipe";
    close(reader);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(PcPrinter, MissingDeviceIsNotReadyAndNotCreated) {
    const char* dev = "/dev/rq5term-no-such-lp";
    EXPECT_EQ(inchild(dev, [] {
                  int r = ready();
                  print("x");
                  return r + 2 * ready();
              }),
              0);
    struct stat st;
    EXPECT_NE(stat(dev, &st), 0) << "no file in its place";
}

TEST_F(PcPrinter, DefaultIsTheFirstParallelPort) {
    struct stat st;
    if (stat("/dev/lp0", &st) == 0) GTEST_SKIP() << "this machine has /dev/lp0";
    EXPECT_EQ(inchild("", [] { return ready(); }), 0);
    EXPECT_NE(stat("/dev/lp0", &st), 0);
}

TEST_F(PcPrinter, DeviceWithoutPrinterLinesIsReady) {
    EXPECT_EQ(inchild("/dev/null", [] {
                  int r = ready();
                  print("abc");
                  return r + 2 * ready();
              }),
              3);
}

TEST_F(PcPrinter, SpoolerGetsTheBytes) {
    std::string out = path("spool.txt");
    std::string cmd = "|cat > '" + out + "'";
    EXPECT_EQ(inchild(cmd, [] {
                  int r = ready();
                  print("hello\r\n");
                  return r + 2 * ready();
              }),
              3);
    // The child may be gone before cat has written, so the file is polled, not read once.
    EXPECT_EQ(await(out, "hello\r\n"), "hello\r\n");
}

TEST_F(PcPrinter, SpoolerOutputStaysOffTheScreen) {
    std::string out = path("spool.txt");
    std::string screen = path("screen.txt");
    std::string cmd = "|echo noise; echo more >&2; cat > '" + out + "'";
    EXPECT_EQ(inchild(cmd, [screen] {
                  // Standard output and error are redirected before the printer's first use, so a
                  // spooler that inherited them would write into this file.
                  int s = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                  dup2(s, 1);
                  dup2(s, 2);
                  print("x");
                  return ready();
              }),
              1);
    EXPECT_EQ(await(out, "x"), "x");
    // The spooler echoes its noise before cat starts, so once "x" has arrived, any stray output
    // would already be here.
    EXPECT_EQ(slurp(screen), "");
}

// A spooler that stops reading: the program lives on (no SIGPIPE), the
// printer is found not ready once, then is ready to be tried afresh.
TEST_F(PcPrinter, SpoolerThatGoesIsNotReady) {
    // The first closes its input but lives on, the second exits at once; either way the pipe loses
    // its reader.
    for (const char* cmd : {"|exec 0<&-; sleep 2", "|exit 3"}) {
        EXPECT_EQ(inchild(cmd, [] {
                      for (int i = 0; i < 1000; i++) {
                          pc_prnchar('x');
                          // The first ready() takes the failure report and the second must be
                          // ready again, giving 11. A failure that persists gives 10, one never
                          // noticed 0.
                          if (!ready()) return 10 + ready();
                          usleep(10000);
                      }
                      return 0;
                  }),
                  11)
            << cmd;
    }
}

TEST_F(PcPrinter, SpoolerIsStartedAgainAfterItWent) {
    std::string out = path("again.txt");
    std::string flag = path("first");
    // The first spooler takes one byte and goes; the second keeps the rest.
    std::string cmd = "|if [ -e '" + flag + "' ]; then cat >> '" + out + "'; else touch '" + flag +
                      "'; head -c 1 >> '" + out + "'; fi";
    EXPECT_EQ(inchild(cmd, [] {
                  int again = 0;
                  pc_prnchar('a');
                  // The loop condition itself consumes the single failure report. The dashes only
                  // provoke that failure; they are lost with the first spooler and must not show
                  // up in the file.
                  for (int i = 0; i < 1000 && ready(); i++) {
                      pc_prnchar('-');
                      usleep(10000);
                  }
                  again = ready();   // the failure was told once: ready to try again
                  print("bc");
                  return again;
              }),
              1);
    EXPECT_EQ(await(out, "abc"), "abc");
}

}  // namespace
