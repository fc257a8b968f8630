// dos.cpp - the DOS services: files with the critical-error interrupt,
// directory search, drives, current directory and free space.
#include <cerrno>
#include <cstdio>

#include "pc.h"

namespace {

pc_harderr vect24;
int injerr, injcount;   // fault injection for the tests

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

bool injected() {
    if (injcount <= 0) return false;
    injcount--;
    errno = injerr;
    return true;
}

// What the handler answers for a failed call: 0 give the failure back,
// 1 try again; terminate ends the program here.
int ask(int err, bool writing) {
    int code = devcode(err, writing);
    if (code < 0 || !vect24) return 0;
    int a = vect24(code);
    if (a == 2) pc_terminate(1);
    if (a == 1) return 1;
    errno = err;
    return 0;
}

bool writes(const char* mode) {
    for (const char* p = mode; *p; p++)
        if (*p == 'w' || *p == 'a' || *p == '+') return true;
    return false;
}

}  // namespace

void dos_inject(int err, int count) {
    injerr = err;
    injcount = count;
}

pc_harderr pc_get24() { return vect24; }
void pc_set24(pc_harderr handler) { vect24 = handler; }

FILE* pc_fopen(const char* name, const char* mode) {
    for (;;) {
        FILE* f = injected() ? nullptr : std::fopen(name, mode);
        if (f) return f;
        if (!ask(errno, writes(mode))) return nullptr;
    }
}

size_t pc_fread(void* buf, size_t size, size_t n, FILE* f) {
    size_t got = 0;
    for (;;) {
        if (injected()) {
            std::clearerr(f);
        } else {
            got += std::fread((char*)buf + got * size, size, n - got, f);
            if (got == n || !std::ferror(f)) return got;
        }
        int e = errno;
        std::clearerr(f);
        if (!ask(e, false)) return got;
    }
}

size_t pc_fwrite(const void* buf, size_t size, size_t n, FILE* f) {
    size_t put = 0;
    for (;;) {
        if (!injected()) {
            put += std::fwrite((const char*)buf + put * size, size, n - put, f);
            if (put == n) return put;
        }
        int e = errno;
        std::clearerr(f);
        if (!ask(e, true)) return put;
    }
}

int pc_fflush(FILE* f) {
    for (;;) {
        if (!injected() && std::fflush(f) == 0) return 0;
        int e = errno;
        std::clearerr(f);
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
        if (!injected() && std::remove(name) == 0) return 0;
        if (!ask(errno, true)) return -1;
    }
}

int pc_rename(const char* from, const char* to) {
    for (;;) {
        if (!injected() && std::rename(from, to) == 0) return 0;
        if (!ask(errno, true)) return -1;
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
