// ymd - the YMODEM batch engine on a real line, without the terminal around
// it: for interop tests and benchmarks.
//
//   ymd send [-k] [-b SPEED] [-v] FILE...   128-byte blocks, 1K with -k
//   ymd recv [-b SPEED] [-v] [-n]           into the current directory
//
// The line is COM1, whatever RQ5TERM_COM1 names. The receiver keeps each
// file under the last part of its name, which it takes only when whole,
// and sets its time; -n skips files that exist already. -v
// shows every status report on stderr. Prints "file NAME SIZE ok|failed"
// for each file and "result N", and exits with N (the engine's result);
// 64 for a wrong command line, 65 when the line cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rq5lib.h"
#include "line.h"

using namespace rq5;

namespace {

int verbose, noclobber;

void onstat(const bfile* f, int errn) {
    if (verbose)
        std::fprintf(stderr, "%d/%d %s %lld/%lld errors %d\n", f->index, f->count, f->name, f->done, f->size,
                     errn);
}

std::string target(const bfile* f) {
    const char* base = f->name;
    for (const char* p = f->name; *p; p++)
        if (*p == '/') base = p + 1;
    return base;
}

FILE* onopen(bfile* f, long long* resume) {
    *resume = 0;
    std::string name = target(f);
    if (name.empty() || name == "." || name == "..") return nullptr;
    if (noclobber && pc_fsize(name.c_str()) >= 0) {
        std::printf("file %s %lld skipped\n", f->name, f->size);
        return nullptr;
    }
    return pc_dlopen(name.c_str());
}

int onclose(FILE* fp, const bfile* f, int ok) {
    std::string name = target(f);
    int r = 0;
    if (ok)
        r = pc_dlkeep(fp);
    else
        pc_dldrop(fp);
    if (ok && r == 0 && f->mtime > 0) pc_setmtime(name.c_str(), f->mtime);
    std::printf("file %s %lld %s\n", f->name, f->done, ok && r == 0 ? "ok" : "failed");
    return r == 0 ? 0 : -1;
}

void onsent(const bfile* f, int ok) { std::printf("file %s %lld %s\n", f->name, f->done, ok ? "ok" : "failed"); }

int usage() {
    std::fprintf(stderr, "usage: ymd send [-k] [-b SPEED] [-v] FILE...\n"
                         "       ymd recv [-b SPEED] [-v] [-n]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    bool send = !std::strcmp(argv[1], "send");
    if (!send && std::strcmp(argv[1], "recv")) return usage();
    int onek = 0;
    long speed = 0;
    const char* files[256];
    int n = 0;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (send && !std::strcmp(a, "-k"))
            onek = 1;
        else if (!send && !std::strcmp(a, "-n"))
            noclobber = 1;
        else if (!std::strcmp(a, "-v"))
            verbose = 1;
        else if (!std::strcmp(a, "-b") && i + 1 < argc)
            speed = std::atol(argv[++i]);
        else if (send && a[0] != '-' && n < 256)
            files[n++] = a;
        else
            return usage();
    }
    if (send && n == 0) return usage();

    v24setintr(0);
    if (const char* why = pc_portmsg(0)) {
        std::fprintf(stderr, "ymd: %s\n", why);
        v24clintr(0);
        return 65;
    }
    if (speed > 0) v24setcom(0, speed, 8, 0, 1);
    s1(0, 1);
    s2(0, 1);
    bhooks h{};
    h.stat = onstat;
    h.open = onopen;
    h.close = onclose;
    h.sent = onsent;
    int res = send ? v24sendymodem(0, files, n, onek, &h) : v24rcvymodem(0, &h);
    v24clintr(0);
    pc_idle();   // the last reply goes out
    std::printf("result %d\n", res);
    std::fflush(stdout);
    uart_closeall();
    return res;
}
