// dos_drives.cpp - the DOS directory services: directory search, drives,
// current directory and free space.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dossys.h"
#include "pc.h"

namespace rq5 {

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
