// dos.cpp - the DOS services: files with the critical-error interrupt,
// received files that appear only when whole, directory search, drives,
// current directory and free space.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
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

// What the handler answers for a failed call: 0 give the failure back,
// 1 try again; terminate ends the program here.
int ask(int err, bool writing) {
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
int sysopen(const char* name, const char* mode, FILE** f) {
    *f = std::fopen(name, mode);
    return *f ? 0 : failed();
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
        if (!ask(e, writes(mode))) return nullptr;
    }
}

size_t pc_fread(void* buf, size_t size, size_t n, FILE* f) {
    size_t got = 0;
    for (;;) {
        int e = dos_sys.read((char*)buf + got * size, size, n - got, f, &got);
        if (!e || !ask(e, false)) return got;
    }
}

size_t pc_fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    size_t put = 0;
    for (;;) {
        int e = dos_sys.write((const char*)buf + put * size, size, n - put, f, &put);
        if (!e || !ask(e, true)) return put;
    }
}

int pc_fflush(FILE* f) {
    for (;;) {
        int e = dos_sys.flush(f);
        if (!e) return 0;
        if (!ask(e, true)) return -1;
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
        if (!ask(e, true)) return -1;
    }
}

int pc_rename(const char* from, const char* to) {
    for (;;) {
        int e = dos_sys.rename(from, to);
        if (!e) return 0;
        if (!ask(e, true)) return -1;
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

// ---- received files ----
//
// A received file is written to a file without a name (O_TMPFILE) in the
// target's directory and linked under its name when it is whole, so that no
// kill leaves part of it behind. Where the file system has no such files it
// is named ".NAME.~rq5-PID" meanwhile; the next download into that directory
// removes the ones whose process is gone. An old file of the name is
// replaced in one step: the new one is linked beside it and renamed over it.
namespace {

struct dlfile {
    FILE* f;
    std::string target;   // where it goes
    std::string part;     // its temporary name, "" while it has none
    mode_t mode;          // of the file it replaces, 0 for a new one
    char buf[64 << 10];   // its stream's buffer: a transfer's blocks go to the disk in big writes
};
dlfile dls[4];

const char partmark[] = ".~rq5-";

std::string dirname(const std::string& p) {
    size_t i = p.rfind('/');
    return i == std::string::npos ? "." : i == 0 ? "/" : p.substr(0, i);
}

std::string partname(const std::string& target, long pid) {
    size_t i = target.rfind('/');
    std::string dir = i == std::string::npos ? "" : target.substr(0, i + 1);
    std::string base = i == std::string::npos ? target : target.substr(i + 1);
    return dir + "." + base + partmark + std::to_string(pid);
}

// The process that a temporary name carries, 0 when it carries none.
long partpid(const char* name) {
    if (name[0] != '.') return 0;
    const char* m = std::strstr(name + 1, partmark);
    if (!m) return 0;
    for (const char* n; (n = std::strstr(m + 1, partmark));) m = n;
    const char* d = m + sizeof partmark - 1;
    if (!*d || *d == '0' || std::strspn(d, "0123456789") != std::strlen(d) || std::strlen(d) > 9) return 0;
    return std::atol(d);
}

// The file an unnamed one is linked to; the named one stays where it is.
int linkto(const dlfile& d, int fd, const std::string& to) {
    if (!d.part.empty()) return std::rename(d.part.c_str(), to.c_str());
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;   // no /proc: the other way
    return linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
}

// Gives the file its name; the old file of the name, if any, goes in the
// same step.
int place(dlfile& d, int fd) {
    if (!d.mode && linkto(d, fd, d.target) == 0) return 0;
    if (d.mode) fchmod(fd, d.mode);
    else if (errno != EEXIST) return -1;
    if (!d.part.empty()) return std::rename(d.part.c_str(), d.target.c_str());
    std::string tmp = partname(d.target, getpid());
    unlink(tmp.c_str());   // a leftover of this process's number: not another's
    if (linkto(d, fd, tmp) != 0) return -1;
    if (std::rename(tmp.c_str(), d.target.c_str()) == 0) return 0;
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return -1;
}

dlfile* slot(FILE* f) {
    for (auto& d : dls)
        if (d.f == f) return &d;
    return nullptr;
}

}  // namespace

void pc_dlsweep(const char* dir) {
    DIR* dp = opendir(*dir ? dir : ".");
    if (!dp) return;
    while (dirent* e = readdir(dp)) {
        long pid = partpid(e->d_name);
        if (pid <= 0 || pid == getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        unlinkat(dirfd(dp), e->d_name, 0);
    }
    closedir(dp);
}

FILE* pc_dlopen(const char* name) {
    dlfile* d = slot(nullptr);
    if (!d || !*name) {
        errno = d ? ENOENT : EMFILE;
        return nullptr;
    }
    d->target = name;
    d->part.clear();
    d->mode = 0;
    // A link to a file names the file: the link stays.
    char real[PATH_MAX];
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && realpath(name, real)) d->target = real;
    if (stat(d->target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
        d->mode = st.st_mode & 07777;
    }
    std::string dir = dirname(d->target);
    pc_dlsweep(dir.c_str());
    for (;;) {
        int fd;
        dos_sys.tmpopen(dir.c_str(), &fd);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // no unnamed files here: a named one that says whose it is
            d->part = partname(d->target, getpid());
            unlink(d->part.c_str());
            fd = open(d->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) d->part.clear();
        }
        if (fd >= 0) {
            d->f = fdopen(fd, "wb");
            if (d->f) {
                setvbuf(d->f, d->buf, _IOFBF, sizeof d->buf);
                return d->f;
            }
            close(fd);
            if (!d->part.empty()) unlink(d->part.c_str());
            d->part.clear();
            return nullptr;
        }
        if (!ask(errno, true)) return nullptr;
    }
}

int pc_dlkeep(FILE* f) {
    dlfile* d = slot(f);
    if (!d) return -1;
    int fd = fileno(f);
    // the data is on the disk before the name is, so that a crash leaves
    // the old file or the whole new one
    int r = pc_fflush(f) == 0 && fdatasync(fd) == 0 ? 0 : -1;
    while (r == 0 && place(*d, fd) != 0) {
        if (!ask(errno, true)) r = -1;
    }
    int e = errno;
    if (r != 0 && !d->part.empty()) unlink(d->part.c_str());
    std::fclose(f);
    d->f = nullptr;
    errno = e;
    return r;
}

void pc_dldrop(FILE* f) {
    dlfile* d = slot(f);
    if (!d) return;
    std::fclose(f);
    if (!d->part.empty()) unlink(d->part.c_str());
    d->f = nullptr;
}

// ---- directories and drives ----
//
// A drive is a directory: RQ5TERM_DRIVE_A ... RQ5TERM_DRIVE_Z name one each,
// C: is / unless set. The current drive is the one that holds the working
// directory (the longest match; of drives on one directory, the one last
// selected); the current directory of the current drive is the process's
// working directory, the other drives remember theirs here.
namespace {

std::string drvdir[26];      // current directory of each drive not in use
int curdrv = -1;             // the drive last selected or found

// The drive's root, canonical; "" when the letter names no directory.
std::string root(int d) {
    if (d < 0 || d > 25) return "";
    char name[] = "RQ5TERM_DRIVE_A";
    name[14] = (char)('A' + d);
    const char* r = std::getenv(name);
    if (!r || !*r) r = d == 2 ? "/" : nullptr;
    if (!r) return "";
    char buf[PATH_MAX];
    if (!realpath(r, buf)) return "";
    return buf;
}

std::string workdir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

bool within(const std::string& path, const std::string& top) {
    if (top.empty() || path.empty()) return false;
    if (top == "/") return path[0] == '/';
    return path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/');
}

bool isdir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int current() {
    std::string wd = workdir();
    int best = -1;
    size_t bestlen = 0;
    for (int d = 0; d < 26; d++) {
        std::string r = root(d);
        if (!within(wd, r)) continue;
        if (best < 0 || r.size() > bestlen || (r.size() == bestlen && d == curdrv)) {
            best = d;
            bestlen = r.size();
        }
    }
    curdrv = best >= 0 ? best : 2;
    return curdrv;
}

// The current directory of drive d; "" when there is no such drive.
std::string dirof(int d) {
    if (d == current()) return workdir();
    std::string r = root(d);
    if (r.empty()) return "";
    const std::string& s = drvdir[d];
    return !s.empty() && within(s, r) && isdir(s) ? s : r;
}

// Before the working directory moves: the current drive keeps where it was.
void remember() {
    int d = current();
    std::string wd = workdir();
    if (within(wd, root(d))) drvdir[d] = wd;
}

// A path as DOS takes it: "X:" names drive X's current directory, "X:/..."
// its root, backslashes are separators. Without a drive letter the path is
// the system's own. Sets *drive to the drive named, -1 for none; false when
// the letter names no drive.
bool resolve(const char* in, std::string* out, int* drive) {
    std::string s(in);
    for (char& c : s)
        if (c == '\\') c = '/';
    *drive = -1;
    if (s.size() >= 2 && s[1] == ':' && std::isalpha((unsigned char)s[0])) {
        int d = std::toupper((unsigned char)s[0]) - 'A';
        std::string base = dirof(d);
        if (base.empty()) return false;
        s.erase(0, 2);
        if (!s.empty() && s[0] == '/') base = root(d);
        while (!s.empty() && s[0] == '/') s.erase(0, 1);
        *out = s.empty() ? base : base == "/" ? "/" + s : base + "/" + s;
        *drive = d;
        return true;
    }
    *out = s.empty() ? "." : s;
    return true;
}

unsigned short dosdate(const struct tm& t) {
    int y = t.tm_year + 1900 - 1980;
    if (y < 0) return 0x21;            // 1 January 1980
    if (y > 127) y = 127;
    return (unsigned short)(y << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

unsigned short dostime(const struct tm& t) {
    return (unsigned short)(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// Read-only: no write bit for the class the process falls in.
bool readonly(const struct stat& st) {
    if (st.st_uid == geteuid()) return !(st.st_mode & S_IWUSR);
    if (st.st_gid == getegid()) return !(st.st_mode & S_IWGRP);
    return !(st.st_mode & S_IWOTH);
}

}  // namespace

int pc_findfirst(const char* dir, pc_ffblk* f) {
    f->dir = nullptr;
    std::string path;
    int d;
    if (!resolve(dir, &path, &d) || path.size() >= sizeof f->path) return -1;
    DIR* dp = opendir(path.c_str());
    if (!dp) return -1;
    std::snprintf(f->path, sizeof f->path, "%s", path.c_str());
    f->dir = dp;
    f->root = 0;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real))
        for (int i = 0; i < 26 && !f->root; i++) f->root = root(i) == real;
    return pc_findnext(f);
}

int pc_findnext(pc_ffblk* f) {
    DIR* dp = (DIR*)f->dir;
    if (!dp) return -1;
    while (dirent* e = readdir(dp)) {
        if (!std::strcmp(e->d_name, ".") || (f->root && !std::strcmp(e->d_name, ".."))) continue;
        std::string full = f->path;
        if (full.back() != '/') full += '/';
        full += e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        std::snprintf(f->name, sizeof f->name, "%s", e->d_name);
        bool dirbit = S_ISDIR(st.st_mode);
        f->size = dirbit ? 0 : (long long)st.st_size;
        struct tm t;
        time_t mt = st.st_mtime;
        if (localtime_r(&mt, &t)) {
            f->date = dosdate(t);
            f->time = dostime(t);
        } else {
            f->date = 0x21;
            f->time = 0;
        }
        f->attr = 0;
        if (dirbit) f->attr |= 0x10;
        if (e->d_name[0] == '.' && std::strcmp(e->d_name, "..")) f->attr |= 0x02;
        if (readonly(st)) f->attr |= 0x01;
        return 0;
    }
    pc_findclose(f);
    return -1;
}

void pc_findclose(pc_ffblk* f) {
    if (f->dir) closedir((DIR*)f->dir);
    f->dir = nullptr;
}

int pc_getdisk() { return current(); }

int pc_setdisk(int drive) {
    std::string r = root(drive);
    if (r.empty()) {
        if (drive < 0 || drive > 25) return -1;
        char name[] = "RQ5TERM_DRIVE_A";
        name[14] = (char)('A' + drive);
        const char* set = std::getenv(name);
        return set && *set ? -2 : -1;
    }
    int was = current();
    if (drive == was) return 0;
    std::string to = dirof(drive), back = workdir();
    remember();
    curdrv = drive;
    // A directory that a drive of a longer name holds would not be this one.
    if (chdir(to.c_str()) == 0 && current() == drive) return 0;
    curdrv = drive;
    if (chdir(r.c_str()) == 0) return 0;   // a drive's root is its own
    curdrv = was;
    if (chdir(back.c_str()) != 0) curdrv = -1;   // found again at the next call
    return -2;
}

int pc_getcwd(int drive, char* buf, int len) {
    std::string s = dirof(drive == 0 ? current() : drive - 1);
    if (s.empty() || (int)s.size() >= len) return -1;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

int pc_chdir(const char* path) {
    std::string to;
    int d;
    if (!*path || !resolve(path, &to, &d)) return -1;
    if (d >= 0) {
        // a path given with its drive stays on that drive
        char buf[PATH_MAX];
        if (!realpath(to.c_str(), buf) || !isdir(buf) || !within(buf, root(d))) return -1;
        if (d != current()) {
            drvdir[d] = buf;
            return 0;
        }
    }
    remember();
    return chdir(to.c_str()) == 0 ? 0 : -1;
}

long long pc_freespace(int drive) {
    std::string s = dirof(drive == 0 ? current() : drive - 1);
    if (s.empty()) return -1;
    unsigned long long avail, frsize;
    if (dos_sys.space(s.c_str(), &avail, &frsize) != 0) return -1;
    return (long long)(avail * frsize);
}

}  // namespace rq5
