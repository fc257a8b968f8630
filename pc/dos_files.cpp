// dos_files.cpp - the DOS file services: files with the critical-error
// interrupt, and what a name is, found without opening it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dossys.h"
#include "pc.h"

namespace rq5 {

namespace {

pc_harderr vect24;
int ignored;            // the last failure was answered "ignore"

// The critical-error code of a device error, -1 for an ordinary failure.
int devcode(int err, bool writing) {
    switch (err) {
    case EROFS: return 0;              // write protected
    case ENXIO:
    case ENOMEDIUM: return 2;          // drive not ready
    case EIO: return writing ? 10 : 11;    // write fault, read fault
    default: return -1;
    }
}

}  // namespace

// What the handler answers for a failed call: 0 give the failure back,
// 1 try again; terminate ends the program here.
int dos_ask(int err, bool writing) {
    ignored = 0;
    int code = devcode(err, writing);
    if (code < 0 || !vect24) return 0;
    int a = vect24(code);
    if (a == 2) pc_terminate(1);
    if (a == 1) return 1;
    ignored = 1;
    errno = err;
    return 0;
}

namespace {

bool writes(const char* mode) {
    for (const char* p = mode; *p; p++)
        if (*p == 'w' || *p == 'a' || *p == '+') return true;
    return false;
}

// The calls as the system makes them.
int failed() { return errno ? errno : -1; }
int failed(FILE* f) {
    int e = failed();
    std::clearerr(f);
    return e;
}
// Only a regular file is opened: the open of a pipe would wait for its
// other end, and a device's reads and writes for the device, for good.
// The open itself does not wait (O_NONBLOCK); the file then waits as files
// do.
int sysopen(const char* name, const char* mode, FILE** f) {
    *f = nullptr;
    int flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return failed();
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return failed();
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = e;
        return failed();
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *f = fdopen(fd, mode);
    if (*f) return 0;
    int e = failed();
    close(fd);
    return e;
}
int systmpopen(const char* dir, int* fd) {
    *fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    return *fd >= 0 ? 0 : failed();
}
int sysread(void* buf, size_t size, size_t n, FILE* f, size_t* done) {
    size_t k = std::fread(buf, size, n, f);
    *done += k;
    return k == n || !std::ferror(f) ? 0 : failed(f);
}
int syswrite(const void* buf, size_t size, size_t n, FILE* f, size_t* done) {
    // Only the program's own thread uses its files: no stream lock for the
    // byte-at-a-time writes of the usage log.
    size_t k = fwrite_unlocked(buf, size, n, f);
    *done += k;
    return k == n ? 0 : failed(f);
}
int sysflush(FILE* f) { return std::fflush(f) == 0 ? 0 : failed(f); }
int sysremove(const char* name) { return std::remove(name) == 0 ? 0 : failed(); }
int sysrename(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : failed(); }
int sysspace(const char* path, unsigned long long* avail, unsigned long long* frsize) {
    struct statvfs v;
    if (statvfs(path, &v) != 0) return failed();
    *avail = v.f_bavail;
    *frsize = v.f_frsize;
    return 0;
}

}  // namespace

constexpr dos_calls dos_system = {sysopen, systmpopen, sysread, syswrite, sysflush,
                                  sysremove, sysrename, sysspace};
dos_calls dos_sys = dos_system;

int pc_ignored() { return ignored; }

pc_harderr pc_get24() { return vect24; }
void pc_set24(pc_harderr handler) { vect24 = handler; }

FILE* pc_fopen(const char* name, const char* mode) {
    for (;;) {
        FILE* f;
        int e = dos_sys.open(name, mode, &f);
        if (!e) return f;
        if (!dos_ask(e, writes(mode))) return nullptr;
    }
}

size_t pc_fread(void* buf, size_t size, size_t n, FILE* f) {
    size_t got = 0;
    for (;;) {
        int e = dos_sys.read((char*)buf + got * size, size, n - got, f, &got);
        if (!e || !dos_ask(e, false)) return got;
    }
}

size_t pc_fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    size_t put = 0;
    for (;;) {
        int e = dos_sys.write((const char*)buf + put * size, size, n - put, f, &put);
        if (!e || !dos_ask(e, true)) return put;
    }
}

int pc_fflush(FILE* f) {
    for (;;) {
        int e = dos_sys.flush(f);
        if (!e) return 0;
        if (!dos_ask(e, true)) return -1;
    }
}

int pc_fclose(FILE* f) {
    if (pc_fflush(f) != 0) {
        std::fclose(f);
        return -1;
    }
    return std::fclose(f) == 0 ? 0 : -1;
}

int pc_remove(const char* name) {
    for (;;) {
        int e = dos_sys.remove(name);
        if (!e) return 0;
        if (!dos_ask(e, true)) return -1;
    }
}

int pc_rename(const char* from, const char* to) {
    for (;;) {
        int e = dos_sys.rename(from, to);
        if (!e) return 0;
        if (!dos_ask(e, true)) return -1;
    }
}

long long pc_fsize(const char* name) {
    FILE* f = pc_fopen(name, "rb");
    if (!f) return -1;
    long long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    std::fclose(f);
    return n;
}

long long pc_fmtime(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    return (long long)st.st_mtime;
}

int pc_setmtime(const char* name, long long t) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;   // the access time stays
    ts[1].tv_sec = (time_t)t;
    ts[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, name, ts, 0) == 0 ? 0 : -1;
}

int pc_fmode(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

namespace {

// The umask, read without setting it: umask() would change it for a
// moment under the other threads' feet.
mode_t curmask() {
    unsigned m = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &m) == 1) break;
        std::fclose(f);
    }
    return (mode_t)m;
}

}  // namespace

int pc_setmode(const char* name, int mode) {
    mode_t um = curmask();
    return chmod(name, (mode_t)mode & 0666 & ~um) == 0 ? 0 : -1;
}

int pc_ftype(const char* name) {
    struct stat st;
    if (stat(name, &st) == 0) return S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 3;
    if (errno == ENOTDIR) return -1;
    if (errno != ENOENT) return 0;   // the open that follows tells why
    std::string n = name;
    size_t i = n.rfind('/');
    std::string dir = i == std::string::npos ? "." : i == 0 ? "/" : n.substr(0, i);
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

void pc_setdefault(const char* name, const char* value) { setenv(name, value, 0); }

int pc_mkdirs(const char* path) {
    std::string p = path;
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        if (mkdir(p.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return errno = ENOTDIR, -1;
    return 0;
}

}  // namespace rq5
