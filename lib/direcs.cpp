// direcs.cpp - the sorted directory list and the DOS wildcards.
//
// The list holds directories first, then files, each group in ascending
// byte order of the names. Names are the system's own: long, any case,
// several dots; the wildcards compare letters without case.
#include <cstring>
#include <new>

#include "rq5lib.h"

namespace rq5 {

direntry* firstentry;
direntry* lastentry;

namespace {

inline int upper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

inline bool isdir(const fid* f) { return f->fattr & 0x10; }

inline bool below(const direntry* p, const fid* f) {
    return std::strcmp(p->f.fname, f->fname) < 0;
}

void add_dot(char* s) {
    if (!std::strchr(s, '.')) std::strcat(s, ".");
}

// The dot that begins a source name's extension: its last one, where a
// leading dot (a hidden file's) does not count; appended when there is none.
int extdot(char* s) {
    char* p = *s ? std::strrchr(s + 1, '.') : nullptr;
    if (!p) {
        p = s + std::strlen(s);
        std::strcpy(p, ".");
    }
    return (int)(p - s);
}

// Splits a mask into its directory part ("X:", "dir/", "" ...) and the name
// pattern after it.
const char* splitmask(const char* mask, char* dir, size_t dirlen) {
    const char* p = mask;
    if (mask[0] && mask[1] == ':') p = mask + 2;
    for (const char* q = p; *q; q++)
        if (*q == '/' || *q == '\\') p = q + 1;
    size_t n = (size_t)(p - mask);
    if (n >= dirlen) return nullptr;
    std::memcpy(dir, mask, n);
    dir[n] = 0;
    return p;
}

}  // namespace

int getfiles(const char* mask, long long* size) {
    *size = 0;
    int count = 0;
    char dir[1024];
    const char* pat = splitmask(mask, dir, sizeof dir);
    if (!pat) return 0;
    // A plain name without an extension stands for that name: match takes
    // the name as ending in a dot, so the pattern gets one too.
    char plain[sizeof(fid::fname) + 2];
    if (!is_wildc(pat) && std::strlen(pat) < sizeof plain - 1) {
        std::strcpy(plain, pat);
        add_dot(plain);
        pat = plain;
    }
    pc_ffblk ff;
    for (int r = pc_findfirst(dir, &ff); r == 0; r = pc_findnext(&ff)) {
        if (!match(ff.name, pat)) continue;
        fid f;
        std::memcpy(f.fname, ff.name, sizeof f.fname);
        f.fname[sizeof f.fname - 1] = 0;
        f.fsize = ff.size;
        f.fdate = ff.date;
        f.ftime = ff.time;
        f.fattr = ff.attr;
        if (!addentry(&f)) {
            pc_findclose(&ff);
            break;
        }
        *size += f.fsize;
        count++;
    }
    return count;
}

int addentry(const fid* f) {
    direntry* p = firstentry;
    if (isdir(f)) {
        while (p && isdir(&p->f) && below(p, f)) p = p->next;
    } else {
        while (p && isdir(&p->f)) p = p->next;
        while (p && below(p, f)) p = p->next;
    }
    direntry* e = new (std::nothrow) direntry;
    if (!e) return 0;
    e->f = *f;
    e->select = 0;
    if (!firstentry) {
        e->prev = e->next = nullptr;
        firstentry = lastentry = e;
    } else if (p) {
        e->prev = p->prev;
        e->next = p;
        if (p->prev)
            p->prev->next = e;
        else
            firstentry = e;
        p->prev = e;
    } else {
        e->prev = lastentry;
        e->next = nullptr;
        lastentry->next = e;
        lastentry = e;
    }
    return 1;
}

void delentries() {
    for (direntry* p = firstentry; p;) {
        direntry* n = p->next;
        delete p;
        p = n;
    }
    firstentry = lastentry = nullptr;
}

long long freespace(int drive) { return pc_freespace(drive); }

int match(const char* name, const char* pattern) {
    char buf[sizeof(fid::fname) + 2];   // the longest name, an appended dot, the end
    size_t len = std::strlen(name);
    if (len >= sizeof buf - 1) return 0;
    std::memcpy(buf, name, len + 1);
    add_dot(buf);
    const char* n = buf;
    const char* p = pattern;
    const char* rn = nullptr;   // where the last star resumes in the name
    const char* rp = nullptr;   // and in the pattern
    for (;;) {
        while (*p == '?') {   // one character, of UTF-8 too
            if (!*n) return 0;
            n++;
            while ((*n & 0xC0) == 0x80) n++;
            p++;
        }
        if (!*n && !*p) return 1;
        if (*p == '*') {
            rp = ++p;
            rn = n;
            if (!*p) return 1;
        }
        if (upper((unsigned char)*n) == upper((unsigned char)*p)) {
            n++;
            p++;
            continue;
        }
        if (!rp || !*rn || !rn[1]) return 0;
        n = ++rn;
        p = rp;
    }
}

int is_wildc(const char* s) { return std::strpbrk(s, "*?") ? 1 : 0; }

void buildfn(char* src, char* pattern, char* dst) {
    if (!*pattern) {
        std::strcpy(dst, src);
        return;
    }
    if (!is_wildc(pattern)) {
        std::strcpy(dst, pattern);
        return;
    }
    add_dot(pattern);
    int d = extdot(src);
    int n = (int)std::strlen(src);
    int k = 0, l = 0;
    while (pattern[k] && pattern[k] != '.') {
        char c = pattern[k];
        if (c == '*') {
            while (l < d) dst[l] = src[l], l++;
            break;
        }
        if (c == '?') {
            if (k >= d) break;
            dst[l++] = src[k];
        } else {
            dst[l++] = c;
        }
        k++;
    }
    while (pattern[k] && pattern[k] != '.') k++;
    dst[l++] = '.';
    if (pattern[k]) k++;
    for (int e = 1; pattern[k]; k++, e++) {
        char c = pattern[k];
        if (c == '*') {
            for (int i = d + e; i < n; i++) dst[l++] = src[i];
            break;
        }
        if (c == '?') {
            if (e >= n - d) break;
            dst[l++] = src[d + e];
        } else {
            dst[l++] = c;
        }
    }
    // "NAME." is NAME to DOS, but another file here.
    if (l > 1 && dst[l - 1] == '.') l--;
    dst[l] = 0;
}

}  // namespace rq5
