// The shared line's sockets on the real system: what a path may hold, the
// mode, removal, whole writes, the number of clients, and the drop of a
// client that does not read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc.h"

using namespace rq5;

namespace {

// Drives the shared line from both ends in one thread: the pc_share functions are the listening
// side, and plain Unix stream sockets opened by the test are the clients. Each test gets a fresh
// temporary directory with the socket path inside it. What a client does is seen only after
// settle() has run pc_wait, so tests act, settle, then read data, client count or messages.
class Share : public ::testing::Test {
protected:
    std::string dir, path;
    char err[200];
    void SetUp() override {
        char t[] = "/tmp/rq5share.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        path = dir + "/s";
    }
    void TearDown() override {
        // Closing comes first, and the unlink catches a file that the test made itself: rmdir
        // removes only an empty directory.
        pc_shareclose();
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    int open() { return pc_shareopen(("unix:" + path).c_str(), err, sizeof err); }
    int connectto() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        // The kernel completes the connection from the listen queue, before the other side accepts
        // it; otherwise this single thread would block here.
        EXPECT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
        return fd;
    }
    // Runs the wait until the socket side has taken what came.
    void settle() {
        for (int i = 0; i < 5; i++) pc_wait(1);
    }
    // Takes messages until none is left, so a second call returns only newer ones. The newline
    // after each lets tests count them and match their ends.
    std::string messages() {
        std::string s;
        while (const char* m = pc_sharemsg()) s += std::string(m) + "\n";
        return s;
    }
};

TEST_F(Share, PathModeAndRemoval) {
    ASSERT_EQ(open(), 0) << err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pc_shareclients(), 0);
    pc_shareclose();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // -1 means no line is open, unlike the 0 above for an open line without clients.
    EXPECT_EQ(pc_shareclients(), -1);
}

TEST_F(Share, WhatAPathMayHold) {
    FILE* f = std::fopen(path.c_str(), "w");   // a file of the user's
    std::fclose(f);
    EXPECT_EQ(open(), -1);
    EXPECT_NE(std::string(err).find("in use"), std::string::npos) << err;
    EXPECT_EQ(access(path.c_str(), F_OK), 0);   // left as it was
    unlink(path.c_str());

    // a socket that a killed run left: nobody listens, it is taken over
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
    // Closing a bound socket leaves its file in place, which gives the stale path.
    close(fd);
    EXPECT_EQ(open(), 0) << err;
}

TEST_F(Share, SpecsRefused) {
    // The path is 125 characters, more than the 108 bytes of sun_path on Linux.
    std::string longpath = "unix:/tmp/" + std::string(120, 'a');
    const char* bad[] = {"unix:", "inet:0", "inet:70000", "inet:localhost:x", "tcp:1", longpath.c_str()};
    for (const char* s : bad) {
        EXPECT_EQ(pc_shareopen(s, err, sizeof err), -1) << s;
        EXPECT_NE(std::string(err).find(s), std::string::npos) << err;
    }
}

TEST_F(Share, WritesWholeAndTheLineToEveryClient) {
    ASSERT_EQ(open(), 0) << err;
    int a = connectto(), b = connectto();
    settle();
    unsigned char buf[64];
    EXPECT_EQ(pc_shareread(buf, sizeof buf), 0);
    EXPECT_EQ(pc_shareclients(), 2);
    std::string m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 2) << m;
    EXPECT_NE(m.find(" connected\n"), std::string::npos) << m;
    ASSERT_EQ(write(a, "from a", 6), 6);
    ASSERT_EQ(write(b, "from b", 6), 6);
    settle();
    std::string got[2];
    for (int i = 0; i < 2; i++) {
        int n = pc_shareread(buf, sizeof buf);
        got[i].assign((char*)buf, n > 0 ? n : 0);
    }
    // Either client may be read first; putting the smaller string in front gives the same result
    // for both orders.
    EXPECT_EQ(got[0] < got[1] ? got[0] + got[1] : got[1] + got[0], "from afrom b");
    EXPECT_EQ(pc_shareread(buf, sizeof buf), 0);
    pc_sharesend((const unsigned char*)"line", 4);
    pc_shareflush();
    for (int fd : {a, b}) {
        char r[8];
        EXPECT_EQ(read(fd, r, sizeof r), 4);
    }
    close(a);
    settle();
    EXPECT_EQ(pc_shareread(buf, sizeof buf), 0);
    EXPECT_EQ(pc_shareclients(), 1);
    EXPECT_NE(messages().find(" left\n"), std::string::npos);
    close(b);
}

TEST_F(Share, AClientThatDoesNotReadIsDropped) {
    ASSERT_EQ(open(), 0) << err;
    int fd = connectto();
    settle();
    unsigned char buf[64];
    pc_shareread(buf, sizeof buf);
    messages();
    std::string chunk(65536, 'x');
    int sent = 0;
    // The sends alone must bring about the drop, as nothing in the loop waits or flushes. The
    // limit ends the loop if it never comes.
    while (pc_shareclients() == 1 && sent < 64) {   // 4 MB at most
        pc_sharesend((const unsigned char*)chunk.data(), (int)chunk.size());
        sent++;
    }
    EXPECT_EQ(pc_shareclients(), 0);
    EXPECT_LT(sent, 64);
    std::string m = messages();
    EXPECT_EQ(m.substr(m.find(" dropped")), " dropped: it does not read\n") << m;
    close(fd);
}

}  // namespace
