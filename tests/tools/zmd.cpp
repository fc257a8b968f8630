// zmd - the ZMODEM engine on a real line, without the terminal around it:
// for interop tests and benchmarks.
//
//   zmd send [-b SPEED] [-v] FILE...    sends the files
//   zmd recv [-b SPEED] [-v] [-r] [-s]  receives into the current directory
//
// The line is COM1, whatever RQ5TERM_COM1 names. A received file is written
// under its name's last part as NAME.part and renamed when it is complete;
// -r resumes from an existing NAME.part, -s skips files that exist. -v shows
// every status report on stderr. Prints "result N" and exits with N (the
// engine's result code); 64 for a wrong command line, 65 when the line
// cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../lib/rq5lib.h"
#include "../../pc/line.h"

using namespace rq5;

namespace {

int verbose, resume, skip;
std::string part;

void onstat(const bfile* f, int errn) {
    if (verbose)
        std::fprintf(stderr, "%d/%d %s %lld/%lld errors %d\n", f->index, f->count, f->name, f->done, f->size, errn);
}

FILE* onopen(bfile* f, long long* at) {
    const char* base = std::strrchr(f->name, '/');
    base = base ? base + 1 : f->name;
    if (!*base || !std::strcmp(base, "..")) return nullptr;
    if (skip && pc_fsize(base) >= 0) return nullptr;
    part = std::string(base) + ".part";
    long long have = resume ? pc_fsize(part.c_str()) : -1;
    // a part resumed is read as well: its CRC is checked against the sender's
    FILE* fp = pc_fopen(part.c_str(), have > 0 ? "a+b" : "wb");
    *at = fp && have > 0 ? have : 0;
    static char buf[64 << 10];   // as the terminal's downloads have
    if (fp) setvbuf(fp, buf, _IOFBF, sizeof buf);
    return fp;
}

// The part is not the sender's beginning: the file from the start.
FILE* onagain(FILE* fp, bfile*) {
    pc_fclose(fp);
    return pc_fopen(part.c_str(), "wb");
}

int onclose(FILE* fp, const bfile* f, int ok) {
    int r = pc_fclose(fp);
    const char* base = std::strrchr(f->name, '/');
    base = base ? base + 1 : f->name;
    if (ok && r == 0) return pc_rename(part.c_str(), base);
    if (!resume) pc_remove(part.c_str());
    return ok ? -1 : 0;
}

int usage() {
    std::fprintf(stderr, "usage: zmd send [-b SPEED] [-v] FILE...\n"
                         "       zmd recv [-b SPEED] [-v] [-r] [-s]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    bool send = !std::strcmp(argv[1], "send");
    if (!send && std::strcmp(argv[1], "recv")) return usage();
    long speed = 0;
    const char* files[256];
    int n = 0;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-v"))
            verbose = 1;
        else if (!send && !std::strcmp(a, "-r"))
            resume = 1;
        else if (!send && !std::strcmp(a, "-s"))
            skip = 1;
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
        std::fprintf(stderr, "zmd: %s\n", why);
        v24clintr(0);
        return 65;
    }
    if (speed > 0) v24setcom(0, speed, 8, 0, 1);
    s1(0, 1);
    s2(0, 1);
    bhooks h{nullptr, onstat, onopen, onclose, nullptr, onagain, nullptr};
    int res = send ? v24sendzmodem(0, files, n, &h) : v24rcvzmodem(0, &h);
    v24clintr(0);
    pc_idle();
    std::printf("result %d\n", res);
    std::fflush(stdout);
    uart_closeall();
    return res;
}
