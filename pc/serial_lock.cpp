// serial_lock.cpp - a serial device for this program alone.
//
// The device is held exclusively against every other serial program at
// once: a UUCP lock file (as minicom takes it), flock (as picocom and tio
// take it) and TIOCEXCL. A device that another process holds is named with
// that process's PID.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial.h"

namespace rq5::serial {

namespace {

const char* lockdir() {
    struct stat st;
    return stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/var/lock";
}

// The name of a device's lock file as minicom makes it: the path below
// /dev with '/' as '_' (/dev/pts/3: LCK..pts_3), else the last part.
std::string lockname(const std::string& p) {
    if (p.compare(0, 5, "/dev/") == 0) {
        std::string n = p.substr(5);
        for (char& c : n)
            if (c == '/') c = '_';
        return n;
    }
    size_t i = p.rfind('/');
    return i == std::string::npos ? p : p.substr(i + 1);
}

// The lock files made, as plain strings for a fatal signal's handler,
// which can neither take a lock nor walk a vector: a slot is published by
// `used` after its path is written, and let go before it is written again.
struct heldlock {
    std::atomic<int> used{0};
    char path[PATH_MAX];
};
heldlock held[16];

void hold(const std::string& f) {
    for (auto& h : held) {
        if (h.used.load()) continue;
        std::snprintf(h.path, sizeof h.path, "%s", f.c_str());
        h.used.store(1);
        return;
    }
}

void letgo(const std::string& f) {
    for (auto& h : held)
        if (h.used.load() && f == h.path) h.used.store(0);
}

bool alive(long pid) { return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM); }

// The PID in a lock file: ASCII as minicom writes it, or a binary int as
// older programs do; 0 when there is none.
long lockpid(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char b[32] = {};
    ssize_t n = read(fd, b, sizeof b - 1);
    close(fd);
    if (n <= 0) return 0;
    char* end;
    long pid = std::strtol(b, &end, 10);
    if (end != b) return pid;
    if (n == 4) {
        int32_t v;
        std::memcpy(&v, b, 4);
        return v;
    }
    return 0;
}


// Whether process pid has the character device rdev among its descriptors.
bool hasopen(long pid, dev_t rdev) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fd = opendir(fds.c_str());
    if (!fd) return true;   // cannot be seen: taken as holding it
    bool found = false;
    while (dirent* x = readdir(fd)) {
        struct stat st;
        if (x->d_name[0] != '.' && stat((fds + "/" + x->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == rdev) {
            found = true;
            break;
        }
    }
    closedir(fd);
    return found;
}

// Lock files for the device node and, when it was named by a link (in
// /dev as /dev/serial/by-id/... or a udev rule's name, or anywhere else, as
// a socat pty's), for that name as well: minicom -D /tmp/link locks
// LCK..link, and would not see a lock of the node alone.
// A lock file of a process that is gone is removed. Two links of one base
// name in different directories (a/dev, b/dev) share the link's lock name:
// a live holder of it that does not have this device open holds another
// one, and the lock of the node's own name decides (a notice says so).
// Returns the PID of a live holder, or 0 when the locks are ours (or
// cannot be made at all).
long lockfiles(sline& s, const std::string& path, const std::string& node, dev_t rdev, char* note, int notelen) {
    std::vector<std::string> names = {lockname(node)};
    if (lockname(path) != names[0]) names.push_back(lockname(path));
    std::string dir = lockdir();
    for (size_t i = 0; i < names.size(); i++) {
        std::string f = dir + "/LCK.." + names[i];
        for (int tries = 0; tries < 2; tries++) {
            int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                // Held before it names us: a fatal signal from the moment
                // the file says it is ours takes it away.
                hold(f);
                char b[16];
                int k = std::snprintf(b, sizeof b, "%10ld\n", (long)getpid());
                bool ok = write(fd, b, k) == k;
                close(fd);
                if (ok) {
                    s.locks.push_back(f);
                } else {
                    letgo(f);
                    unlink(f.c_str());
                }
                break;
            }
            if (errno != EEXIST) break;   // no lock directory we may write
            long pid = lockpid(f);
            if (alive(pid) && i > 0 && !hasopen(pid, rdev)) {
                std::snprintf(note, notelen, "LCK..%s is PID %ld's for another device; locked as LCK..%s",
                              names[i].c_str(), pid, names[0].c_str());
                break;
            }
            if (alive(pid)) {
                unlock(s);
                return pid;
            }
            unlink(f.c_str());
        }
    }
    return 0;
}

// Another process that has the device open: the flock holder from
// /proc/locks, else any process with it among its descriptors.
long holder(const struct stat& dev) {
    long self = getpid();
    if (FILE* f = std::fopen("/proc/locks", "re")) {
        char line[256];
        long found = 0;
        while (!found && std::fgets(line, sizeof line, f)) {
            long pid;
            unsigned maj, min;
            unsigned long ino;
            if (std::sscanf(line, "%*d: FLOCK %*s %*s %ld %x:%x:%lu", &pid, &maj, &min, &ino) == 4 &&
                ino == dev.st_ino && maj == major(dev.st_dev) && min == minor(dev.st_dev) && pid != self)
                found = pid;
        }
        std::fclose(f);
        if (found) return found;
    }
    DIR* d = opendir("/proc");
    if (!d) return 0;
    long found = 0;
    while (dirent* e = readdir(d)) {
        long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid <= 0 || pid == self) continue;
        std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* fd = opendir(fds.c_str());
        if (!fd) continue;
        while (dirent* x = readdir(fd)) {
            struct stat st;
            if (x->d_name[0] != '.' && stat((fds + "/" + x->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
                found = pid;
                break;
            }
        }
        closedir(fd);
        if (found) break;
    }
    closedir(d);
    return found;
}

void inuse(long pid, char* err, int errlen) {
    if (pid) std::snprintf(err, errlen, "in use by PID %ld", pid);
    else std::snprintf(err, errlen, "in use");
}

}  // namespace

void unlock(sline& s) {
    for (auto& l : s.locks) {
        letgo(l);
        unlink(l.c_str());
    }
    s.locks.clear();
}

// Who may open a device that the user may not: the members of its group,
// when the group may read and write it, else its owner alone.
void denied(const struct stat& st, char* err, int errlen) {
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        group* g = getgrgid(st.st_gid);
        std::string name = g ? g->gr_name : std::to_string(st.st_gid);
        std::snprintf(err, errlen, "permission denied (add yourself to the %s group)", name.c_str());
        return;
    }
    passwd* p = getpwuid(st.st_uid);
    std::string name = p ? p->pw_name : std::to_string(st.st_uid);
    std::snprintf(err, errlen, "permission denied (only its owner %s may open it)", name.c_str());
}

// Opens and locks the device at `path` into s.fd; 0, or -1 with the reason.
int acquire(sline& s, const std::string& path, char* err, int errlen) {
    char r[PATH_MAX];
    if (!realpath(path.c_str(), r)) {
        std::snprintf(err, errlen, "%s", errno == ENOENT || errno == ENOTDIR ? "no such device" : strerror(errno));
        return -1;
    }
    std::string node = r;
    struct stat st;
    if (stat(r, &st) != 0 || !S_ISCHR(st.st_mode)) {
        std::snprintf(err, errlen, "not a serial device");
        return -1;
    }
    if (long pid = lockfiles(s, path, node, st.st_rdev, err, errlen)) {
        inuse(pid, err, errlen);
        return -1;
    }
    int fd = open(r, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENXIO || e == ENODEV) {
            std::snprintf(err, errlen, "no such device");
        } else if (e == EACCES || e == EPERM) {
            denied(st, err, errlen);
        } else if (e == EBUSY) {
            inuse(holder(st), err, errlen);
        } else {
            std::snprintf(err, errlen, "%s", strerror(e));
        }
        unlock(s);
        return -1;
    }
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        std::snprintf(err, errlen, "not a serial device");
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        inuse(errno == EWOULDBLOCK ? holder(st) : 0, err, errlen);
    } else {
        ioctl(fd, TIOCEXCL);
        s.fd = fd;
        return 0;
    }
    close(fd);
    unlock(s);
    return -1;
}

long heldby(const std::string& node) {
    long pid = lockpid(std::string(lockdir()) + "/LCK.." + lockname(node));
    if (alive(pid) && pid != getpid()) return pid;
    struct stat st;
    return stat(node.c_str(), &st) == 0 ? holder(st) : 0;
}

}  // namespace rq5::serial

namespace rq5 {

void line_droplocks() {
    for (auto& h : serial::held)
        if (h.used.load()) unlink(h.path);
}

}  // namespace rq5
