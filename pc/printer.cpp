// printer.cpp - LPT1 and the BIOS printer service.
//
// RQ5TERM_LPT1 names the printer, read at the first use:
//   unset        the parallel port /dev/lp0
//   /dev/...     a device: a parallel port gives its status lines (selected,
//                out of paper); any other device counts as ready once it opens
//   |command     a pipe into a spooler (sh -c command), started at the first
//                character; it counts as ready while it runs
//   other        a file, created when missing and appended to
// Status as the BIOS gives it: 10h selected, 20h out of paper, 80h not busy,
// 08h I/O error, 01h time-out. A failure of the print call is kept and given
// by the next status call, once; the printer is then closed, and the status
// call after that tries it afresh (opens the device or file again, or starts
// a new spooler with the next character).
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc.h"

namespace rq5 {

namespace {

enum { unset, device, file, spooler };

const int ready = 0x90;        // not busy, selected
const int ioerror = 0x08;
const int timedout = 0x01;
const int spoolwait = 10000;   // ms a spooler may take to take a character

int kind = unset;
std::string name;              // device or file, or the spooler's command
int fd = -1;
pid_t child = -1;
pid_t gone = -1;               // a closed spooler, reaped once it has ended
int fault;                     // status of a failed print call, not yet told

void configure() {
    if (kind != unset) return;
    const char* s = std::getenv("RQ5TERM_LPT1");
    if (!s || !*s) s = "/dev/lp0";
    if (s[0] == '|') {
        kind = spooler;
        name = s + 1;
    } else if (!std::strncmp(s, "/dev/", 5)) {
        kind = device;
        name = s;
    } else {
        kind = file;
        name = s;
        char cwd[4096];
        // the file stays where it was named, whatever directory the user moves to
        if (s[0] != '/' && getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + s;
    }
}

void reap() {
    if (gone > 0 && waitpid(gone, nullptr, WNOHANG) != 0) gone = -1;
}

void shut() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (child > 0) {
        reap();
        gone = child;
        reap();
    }
    child = -1;
}

// The device or file opened; a device node is never created. Only a
// device or a regular file is taken: the open of a pipe that nobody reads
// would wait for good, so no open waits (O_NONBLOCK), and a pipe is
// refused. A program takes the output through the "|command" form.
bool openout() {
    int flags = kind == device ? O_WRONLY : O_WRONLY | O_APPEND | O_CREAT;
    fd = open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
        shut();
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (kind == device) ioctl(fd, LPABORT, 1);   // an error ends the print call instead of waiting for ever
    return true;
}

// The spooler with its standard input on a pipe; its output goes nowhere,
// never onto the screen.
bool startspooler() {
    if (name.empty()) return false;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(p[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close_range(3, ~0U, 0);
        for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", name.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(p[0]);
    if (pid < 0) {
        close(p[1]);
        return false;
    }
    fd = p[1];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    child = pid;
    return true;
}

long long msnow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Writes one byte; 0 done, else the status to tell. SIGPIPE from a spooler
// that has gone is held back in this thread and taken away again, so that
// it does not end the program.
int put(unsigned char b) {
    sigset_t pipeset, old;
    sigemptyset(&pipeset);
    sigaddset(&pipeset, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeset, &old);
    long long end = msnow() + spoolwait;
    int st = 0;
    for (;;) {
        ssize_t n = write(fd, &b, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            long long left = end - msnow();
            pollfd pf = {fd, POLLOUT, 0};
            if (left > 0 && poll(&pf, 1, (int)left) >= 0) continue;
            st = timedout;
            break;
        }
        if (n < 0 && errno == EPIPE) {
            timespec zero = {0, 0};
            sigtimedwait(&pipeset, nullptr, &zero);
        }
        st = ioerror;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return st;
}

}  // namespace

int pc_prnstatus() {
    configure();
    reap();
    if (fault) {
        int st = fault;
        fault = 0;
        shut();
        return st;
    }
    switch (kind) {
    case spooler:
        if (child > 0 && waitpid(child, nullptr, WNOHANG) != 0) {
            child = -1;   // it has ended: nothing more reaches the printer through it
            shut();
            return ioerror;
        }
        return name.empty() ? ioerror : ready;
    case device: {
        if (fd < 0 && !openout()) return ioerror;
        int lines;
        if (ioctl(fd, LPGETSTATUS, &lines) != 0) {
            if (errno == ENOTTY || errno == EINVAL) return ready;
            shut();
            return ioerror;
        }
        // the port's status lines; error and acknowledge are active low
        return (lines & 0xF8) ^ (LP_PERRORP | LP_PACK);
    }
    default:
        return fd >= 0 || openout() ? ready : ioerror;
    }
}

void pc_prnchar(int c) {
    configure();
    if (fault) return;
    if (fd < 0 && !(kind == spooler ? startspooler() : openout())) {
        fault = ioerror;
        return;
    }
    fault = put((unsigned char)c);
}

}  // namespace rq5
