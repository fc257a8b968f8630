// Received files: a file appears under its name only when it is whole, and
// nothing of a failed one stays, with or without files that have no name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbl/dbl.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

class Dlfile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dbl_reset();
        dos_inject(0, 0);
        char tmpl[] = "/tmp/rq5dlXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        dos_inject(0, 0);
        fs::remove_all(dir);
    }
    std::string at(const char* n) { return (dir / n).string(); }
    void put(const char* n, const std::string& s) { std::ofstream(dir / n, std::ios::binary) << s; }
    std::string get(const char* n) {
        std::ifstream in(dir / n, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string part(const char* n, long pid) { return std::string(".") + n + ".~rq5-" + std::to_string(pid); }
};

// Every way: a new or an old target, kept or dropped, in a file without a
// name or (where the file system has none) in a named one.
TEST_F(Dlfile, WholeOrNothing) {
    struct {
        bool old, keep, named;
    } cases[] = {
        {false, true, false}, {false, false, false}, {true, true, false}, {true, false, false},
        {false, true, true},  {false, false, true},  {true, true, true},  {true, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.old ? "old" : "new") + (c.keep ? " kept" : " dropped") +
                     (c.named ? " named" : " unnamed"));
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (c.old) {
            put("T.BIN", "old contents");
            fs::permissions(dir / "T.BIN", fs::perms(0640));
        }
        if (c.named) dos_inject(EOPNOTSUPP, 1);   // the file system refuses a file without a name
        FILE* f = pc_dlopen(at("T.BIN").c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(pc_fwrite("new data", 1, 8, f), 8u);
        ASSERT_EQ(pc_fflush(f), 0);
        std::vector<std::string> during = c.old ? std::vector<std::string>{"T.BIN"} : std::vector<std::string>{};
        if (c.named) during.insert(during.begin(), part("T.BIN", getpid()));
        EXPECT_EQ(names(), during) << "while it is written";
        if (c.old) {
            EXPECT_EQ(get("T.BIN"), "old contents");
        }
        if (c.keep) {
            ASSERT_EQ(pc_dlkeep(f), 0);
            EXPECT_EQ(get("T.BIN"), "new data");
            EXPECT_EQ(names(), std::vector<std::string>{"T.BIN"});
            if (c.old) {
                EXPECT_EQ(fs::status(dir / "T.BIN").permissions(), fs::perms(0640)) << "the old file's modes";
            }
        } else {
            pc_dldrop(f);
            if (c.old) {
                EXPECT_EQ(get("T.BIN"), "old contents");
            }
            EXPECT_EQ(names(), c.old ? std::vector<std::string>{"T.BIN"} : std::vector<std::string>{});
        }
    }
}

// A link is replaced itself, wherever it points: to a file (perhaps
// outside the directory), to a device, or nowhere. What it points to stays
// as it was.
TEST_F(Dlfile, LinkIsReplacedNeverWrittenThrough) {
    put("real.bin", "old");
    fs::create_symlink(dir / "real.bin", dir / "link.bin");
    fs::create_symlink("/dev/null", dir / "null");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* n : {"link.bin", "null", "dangling"}) {
        FILE* f = pc_dlopen(at(n).c_str());
        ASSERT_NE(f, nullptr) << n;
        pc_fwrite("new", 1, 3, f);
        ASSERT_EQ(pc_dlkeep(f), 0) << n;
        EXPECT_FALSE(fs::is_symlink(dir / n)) << n;
        EXPECT_EQ(get(n), "new") << n;
    }
    EXPECT_EQ(get("real.bin"), "old");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// What is under a name, seen without opening it or following a link.
TEST_F(Dlfile, WhatIsThere) {
    put("file", "four");
    fs::create_directory(dir / "Sub");
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink("/etc/passwd", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    struct {
        const char* name;
        int kind;
        long long size;
        const char* to;
    } cases[] = {
        {"file", 1, 4, ""}, {"Sub", 2, 0, ""},          {"pipe", 3, 0, ""},   {"link", 4, 0, "/etc/passwd"},
        {"dangling", 4, 0, "nowhere"}, {"new", 0, 0, ""}, {"None/x", -1, 0, ""},
    };
    for (auto& c : cases) {
        pc_dlinfo d;
        pc_dlstat(at(c.name).c_str(), &d);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.size, c.size) << c.name;
        EXPECT_STREQ(d.to, c.to) << c.name;
        EXPECT_EQ(d.inuse, 0) << c.name;
    }
    // A file the program has open, under its own name or another.
    FILE* held = std::fopen(at("file").c_str(), "rb");
    fs::create_hard_link(dir / "file", dir / "other");
    for (const char* n : {"file", "other"}) {
        pc_dlinfo d;
        pc_dlstat(at(n).c_str(), &d);
        EXPECT_EQ(d.inuse, 1) << n;
    }
    std::fclose(held);
}

// What is not a regular file or a place for a new one is refused at once,
// without opening it (a pipe would hold the open until a writer came).
TEST_F(Dlfile, NoRegularFileNoDownload) {
    fs::create_directory(dir / "Sub");
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", at("null").c_str()), 0);
    struct {
        const char* name;
        int err;
    } cases[] = {{"Sub", EISDIR}, {"pipe", EINVAL}, {"None/X.BIN", ENOENT}};
    for (auto& c : cases) {
        errno = 0;
        EXPECT_EQ(pc_dlopen(at(c.name).c_str()), nullptr) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Sub", "null", "pipe"}));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// The named files of processes that are gone go at the next download into
// their directory; those of a live process and every other name stay.
TEST_F(Dlfile, SweepTakesOnlyTheDead) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string gone = part("A.BIN", dead), live = part("B.BIN", getppid());
    const std::vector<std::string> others = {".C.BIN.~rq5-", ".D.BIN.~rq5-12x", "E.BIN.~rq5-1", ".F.BIN.~00"};
    put(gone.c_str(), "x");
    put(live.c_str(), "x");
    for (auto& n : others) put(n.c_str(), "x");
    FILE* f = pc_dlopen(at("G.BIN").c_str());
    ASSERT_NE(f, nullptr);
    pc_dldrop(f);
    std::vector<std::string> want = others;
    want.push_back(live);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
}

}  // namespace
