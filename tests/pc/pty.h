// pty.h - real pseudo-terminal pairs (socat), other helper processes and
// the driver's side of a line, for the tests of the Linux platform.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rq5lib.h"

using namespace rq5;

// Waits until cond() holds, up to `secs` seconds; whether it came true.
inline bool waitfor(const std::function<bool()>& cond, double secs = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Takes n bytes from the port's queue as a program with a slow screen does:
// it lets the queue fill up, takes a little more than half of it (enough to
// let the receive side go on), and again; a queue that stays short of full
// is emptied, as the main loop empties it. Whether the backend really had to
// hold bytes is uart_stalls()'s to say, not how often a look saw it full.
inline std::string takeslowly(int port, size_t n) {
    std::string got;
    auto look = [&] { return v24qsize(port); };
    while (got.size() < n) {
        bool full = waitfor([&] { return look() == 2047 || got.size() + v24qsize(port) >= n; }, 0.5);
        int k = look();
        if (!full && k == 0 && !waitfor([&] { return v24qsize(port) > 0; })) break;   // nothing comes
        k = full ? std::min(k, 1100) : INT_MAX;
        while (k-- > 0 && look()) got += (char)v24qget(port);
    }
    return got;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Output of a shell command.
inline std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        pclose(p);
    }
    return out;
}

// Starts argv as a child process in a process group of its own; its PID.
inline pid_t spawn(const std::vector<std::string>& argv, const char* out = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out, O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);   // a test that is killed leaves no helper behind
        execvp(a[0], a.data());
        _exit(127);
    }
    setpgid(pid, pid);   // in both, so that the group exists when spawn returns
    return pid;
}

inline void endproc(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
}

// A scratch directory, removed with what it holds.
struct scratch {
    std::string dir;
    scratch() {
        char t[] = "/tmp/rq5pc.XXXXXX";
        dir = mkdtemp(t);
    }
    ~scratch() { shell("rm -rf '" + dir + "'"); }
};

// A socat pty pair: `a` is the program's end, `b` the far end (links).
// The links have names of their own: lock files are named after them, and
// tests run side by side.
struct ptypair {
    scratch tmp;
    std::string a = tmp.dir + "/" + tmp.dir.substr(5) + ".a", b = tmp.dir + "/far", log = tmp.dir + "/socat.log";
    pid_t pid = -1;

    ptypair() { start(); }
    ~ptypair() { stop(); }

    // Ready when both links exist and socat moves data.
    void start() {
        unlink(log.c_str());
        pid = spawn({"socat", "-d", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, log.c_str());
        waitfor([&] {
            return access(a.c_str(), F_OK) == 0 && access(b.c_str(), F_OK) == 0 &&
                   slurp(log).find("starting data transfer loop") != std::string::npos;
        });
    }
    void stop() {
        endproc(pid);
        pid = -1;
    }
    // The pty node behind a link.
    static std::string node(const std::string& link) {
        char r[4096];
        return realpath(link.c_str(), r) ? r : "";
    }
    // What stty shows of the program's end, on one line between spaces.
    std::string stty() {
        std::string s = " " + shell("stty -F '" + a + "' -a 2>&1") + " ";
        for (char& c : s)
            if (c == '\n' || c == ';') c = ' ';
        return s;
    }
};
