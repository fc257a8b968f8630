// dos_download.cpp - received files that appear only when whole.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dossys.h"
#include "pc.h"

namespace rq5 {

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
    // A link is replaced as it stands, as a new file: what it points to,
    // perhaps outside the directory, is never written.
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISLNK(st.st_mode)) {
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
        if (!dos_ask(errno, true)) return nullptr;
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
        if (!dos_ask(errno, true)) r = -1;
    }
    int e = errno;
    if (r != 0 && !d->part.empty()) unlink(d->part.c_str());
    std::fclose(f);
    d->f = nullptr;
    errno = e;
    return r;
}

void pc_dlstat(const char* name, pc_dlinfo* d) {
    *d = pc_dlinfo{};
    struct stat st;
    if (lstat(name, &st) != 0) {
        struct stat ds;
        std::string dir = dirname(name);
        d->kind = stat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) ? 0 : -1;
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        d->kind = 4;
        ssize_t n = readlink(name, d->to, sizeof d->to - 1);
        d->to[n > 0 ? n : 0] = 0;
        return;
    }
    d->kind = S_ISREG(st.st_mode) ? 1 : S_ISDIR(st.st_mode) ? 2 : 3;
    if (d->kind != 1) return;
    d->size = (long long)st.st_size;
    d->readable = faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0;
    // The program's own open files, by device and inode: a name of its
    // own or a link of another name is the same file.
    if (DIR* dp = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dp)) {
            int fd = std::atoi(e->d_name);
            struct stat o;
            if (e->d_name[0] == '.' || fd == dirfd(dp) || fstat(fd, &o) != 0) continue;
            if (o.st_dev == st.st_dev && o.st_ino == st.st_ino) d->inuse = 1;
        }
        closedir(dp);
    }
}

int pc_fdir(const char* name, char* buf, int len) {
    std::string d = dirname(name);
    char real[PATH_MAX];
    if (!realpath(d.empty() ? "." : d.c_str(), real) || (int)std::strlen(real) >= len) return -1;
    std::snprintf(buf, len, "%s", real);
    return 0;
}

void pc_dldrop(FILE* f) {
    dlfile* d = slot(f);
    if (!d) return;
    std::fclose(f);
    if (!d->part.empty()) unlink(d->part.c_str());
    d->f = nullptr;
}

}  // namespace rq5
