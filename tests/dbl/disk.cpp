// disk.cpp - the doubles of the disk under the DOS services: failing file
// calls and a free space of the test's choosing (see dbl.h), and the tests'
// temporary directories.
#include <cerrno>
#include <cstdlib>

#include "dbl.h"
#include "dossys.h"

namespace rq5 {

namespace {

int injerr, injcount;                     // the next injcount calls fail with injerr
unsigned long long fakeavail, fakefrsize; // the free space, when fakefrsize is set

// Whether this call fails; the errno value it fails with.
int injected() {
    if (injcount <= 0) return 0;
    injcount--;
    errno = injerr;
    return injerr ? injerr : -1;
}

int open(const char* name, const char* mode, FILE** f) {
    *f = nullptr;
    int e = injected();
    return e ? e : dos_system.open(name, mode, f);
}
int tmpopen(const char* dir, int* fd) {
    *fd = -1;
    int e = injected();
    return e ? e : dos_system.tmpopen(dir, fd);
}
int read(void* buf, size_t size, size_t n, FILE* f, size_t* done) {
    int e = injected();
    return e ? e : dos_system.read(buf, size, n, f, done);
}
int write(const void* buf, size_t size, size_t n, FILE* f, size_t* done) {
    int e = injected();
    return e ? e : dos_system.write(buf, size, n, f, done);
}
int flush(FILE* f) {
    int e = injected();
    return e ? e : dos_system.flush(f);
}
int remove(const char* name) {
    int e = injected();
    return e ? e : dos_system.remove(name);
}
int rename(const char* from, const char* to) {
    int e = injected();
    return e ? e : dos_system.rename(from, to);
}
int space(const char* path, unsigned long long* avail, unsigned long long* frsize) {
    if (!fakefrsize) return dos_system.space(path, avail, frsize);
    *avail = fakeavail;
    *frsize = fakefrsize;
    return 0;
}

}  // namespace

void dos_inject(int err, int count) {
    injerr = err;
    injcount = count;
    dos_sys = {open, tmpopen, read, write, flush, remove, rename, space};
}

void dos_fakefree(unsigned long long avail, unsigned long long frsize) {
    fakeavail = avail;
    fakefrsize = frsize;
    dos_sys = {open, tmpopen, read, write, flush, remove, rename, space};
}

std::string dbl_tmpdir(const std::string& prefix) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/rq5" + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary directory: " + tmpl);
    return tmpl;
}

}  // namespace rq5
