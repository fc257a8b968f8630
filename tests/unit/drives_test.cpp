// Drive letters and current directories, as the DOS services give them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbl/dbl.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

// Drive numbers from 0, as pc_getdisk and pc_setdisk use them. pc_getcwd counts from 1 and takes 0
// for the current drive, hence the C + 1 in the tests.
enum { A, B, C, D };

class Drives : public ::testing::Test {
protected:
    fs::path top, old;
    void SetUp() override {
        dbl_reset();
        // Letters set in the environment of whoever runs the tests would change which drives
        // exist.
        for (char c = 'A'; c <= 'Z'; c++) unsetenv((std::string("RQ5TERM_DRIVE_") + c).c_str());
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char tmpl[] = "/tmp/rq5drvXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The tests compare paths as text, so links on the way to the directory are resolved
        // first.
        top = fs::canonical(tmpl);
        old = fs::current_path();
        for (const char* d : {"a/x/y", "b/sub", "c/work"}) fs::create_directories(top / d);
        fs::current_path(top);
    }
    void TearDown() override {
        // The process has to leave the tree before it is removed; the next test also takes its
        // starting directory from here.
        fs::current_path(old);
        fs::remove_all(top);
    }
    // The letter is looked up when a service is called, so a test may map drives at any time after
    // SetUp.
    void map(char letter, const char* dir) {
        setenv((std::string("RQ5TERM_DRIVE_") + letter).c_str(), (top / dir).c_str(), 1);
    }
    std::string cwd(int drive = 0) {
        char buf[4096];
        return pc_getcwd(drive, buf, sizeof buf) == 0 ? buf : "(none)";
    }
    std::string in(const char* dir) { return (top / dir).string(); }
};

TEST_F(Drives, UnsetCIsTheSystemRoot) {
    EXPECT_EQ(pc_getdisk(), C);
    EXPECT_EQ(cwd(), top.string());
    EXPECT_EQ(cwd(C + 1), top.string());
    EXPECT_EQ(cwd(A + 1), "(none)");
    ASSERT_EQ(pc_chdir("/"), 0);
    EXPECT_EQ(cwd(), "/");
    EXPECT_EQ(pc_getdisk(), C);
}

TEST_F(Drives, CurrentIsTheLongestMatch) {
    map('A', "a");
    map('D', "a/x");
    // This directory lies below both a and a/x, and the deeper root decides for D:. Below b no
    // mapped drive matches, and C: takes all the rest.
    fs::current_path(top / "a/x/y");
    EXPECT_EQ(pc_getdisk(), D);
    fs::current_path(top / "a");
    EXPECT_EQ(pc_getdisk(), A);
    fs::current_path(top / "b");
    EXPECT_EQ(pc_getdisk(), C);
}

TEST_F(Drives, EachDriveKeepsItsDirectory) {
    map('A', "a");
    map('B', "b");
    ASSERT_EQ(pc_setdisk(A), 0);
    // A drive not used before starts in its own root.
    EXPECT_EQ(fs::current_path(), top / "a");
    ASSERT_EQ(pc_chdir("x/y"), 0);
    ASSERT_EQ(pc_setdisk(B), 0);
    EXPECT_EQ(cwd(), in("b"));
    EXPECT_EQ(pc_chdir("SUB"), -1);   // names keep their case
    ASSERT_EQ(pc_chdir("sub"), 0);
    ASSERT_EQ(pc_setdisk(A), 0);
    EXPECT_EQ(cwd(), in("a/x/y"));
    EXPECT_EQ(cwd(B + 1), in("b/sub"));
    ASSERT_EQ(pc_setdisk(C), 0);
    EXPECT_EQ(cwd(), top.string());   // where C: was left
    EXPECT_EQ(pc_getdisk(), C);
}

TEST_F(Drives, NoSuchDriveChangesNothing) {
    map('A', "a");
    setenv("RQ5TERM_DRIVE_E", (top / "missing").c_str(), 1);
    // Covers a letter without a directory, the missing one, the last letter and numbers outside
    // the range: '1' - 'A' is -16, as from a digit typed in place of a letter. The cast gives the
    // list a single type.
    for (int d : {(int)D, 4, 25, -1, 26, '1' - 'A'}) {
        EXPECT_EQ(pc_setdisk(d), d == 4 ? -2 : -1) << d;   // E: is set, to a missing directory
        EXPECT_EQ(pc_getdisk(), C);
        EXPECT_EQ(fs::current_path(), top);
    }
}

TEST_F(Drives, ChdirWithALetterMovesThatDrive) {
    map('B', "b");
    // Without a separator after the colon the path starts from the directory B: is in, with one it
    // starts from the drive's root.
    ASSERT_EQ(pc_chdir("B:sub"), 0);
    EXPECT_EQ(fs::current_path(), top);   // the current drive stays where it is
    EXPECT_EQ(pc_getdisk(), C);
    EXPECT_EQ(cwd(B + 1), in("b/sub"));
    ASSERT_EQ(pc_chdir("b:\\"), 0);       // a lower-case letter, DOS separators
    EXPECT_EQ(cwd(B + 1), in("b"));
    ASSERT_EQ(pc_chdir("B:/sub"), 0);
    ASSERT_EQ(pc_setdisk(B), 0);
    EXPECT_EQ(fs::current_path(), top / "b/sub");
    EXPECT_EQ(pc_chdir("Q:/"), -1);
    // B: is the current drive by now, so the move shows in the directory of the process as well.
    ASSERT_EQ(pc_chdir("B:.."), 0);
    EXPECT_EQ(fs::current_path(), top / "b");
    EXPECT_EQ(pc_chdir("B:.."), -1);      // not above the drive's root
    EXPECT_EQ(fs::current_path(), top / "b");
}

TEST_F(Drives, ChdirRefusedChangesNothing) {
    map('B', "b");
    // The last path begins with directories that exist, so a change made step by step would stop
    // halfway; the empty path is refused too.
    const char* bad[] = {"nowhere", "B:/nowhere", "", "c\\work\\nowhere"};
    for (const char* p : bad) {
        EXPECT_EQ(pc_chdir(p), -1) << p;
        EXPECT_EQ(fs::current_path(), top);
        EXPECT_EQ(cwd(B + 1), in("b"));
    }
    ASSERT_EQ(pc_chdir("c\\work"), 0);
    EXPECT_EQ(fs::current_path(), top / "c/work");
    ASSERT_EQ(pc_chdir(".."), 0);
    EXPECT_EQ(fs::current_path(), top / "c");
}

TEST_F(Drives, DriveLeftByAPathIsRemembered) {
    map('A', "a");
    ASSERT_EQ(pc_setdisk(A), 0);
    ASSERT_EQ(pc_chdir("x"), 0);
    // The path has no letter and lies outside a, so C: becomes current, and A: keeps the directory
    // it had at that moment.
    ASSERT_EQ(pc_chdir(top.c_str()), 0);   // a path of the system leaves A:
    EXPECT_EQ(pc_getdisk(), C);
    EXPECT_EQ(cwd(A + 1), in("a/x"));
}

TEST_F(Drives, FindfirstOnADrive) {
    map('B', "b");
    pc_ffblk f;
    ASSERT_EQ(pc_findfirst("B:", &f), 0);
    EXPECT_STREQ(f.name, "sub");   // the root has no ".."
    // 0x10 is the DOS attribute of a directory.
    EXPECT_EQ(f.attr, 0x10);
    EXPECT_EQ(pc_findnext(&f), -1);
    ASSERT_EQ(pc_findfirst("B:sub", &f), 0);
    // The directory is empty, but below the root the parent entry is still listed.
    EXPECT_STREQ(f.name, "..");
    EXPECT_EQ(pc_findnext(&f), -1);
    EXPECT_EQ(pc_findfirst("Q:", &f), -1);
    EXPECT_EQ(pc_findfirst("nowhere/", &f), -1);
    ASSERT_EQ(pc_findfirst("", &f), 0);   // an early end closes the search
    pc_findclose(&f);
    // A second close of the same search must do no harm.
    pc_findclose(&f);
}

}  // namespace
