// xmd - the XMODEM engine on a real line, without the terminal around it:
// for interop tests and benchmarks.
//
//   xmd send [-k] [-b SPEED] [-v] [-h] FILE    128-byte blocks, 1K with -k
//   xmd recv [-c] [-b SPEED] [-v] [-h] FILE    checksum first, CRC first with -c
//
// The line is COM1, whatever RQ5TERM_COM1 names (a tty device, "loop").
// -b sets the line to SPEED 8N1 first; -v shows every status report on
// stderr; -h holds the line open after the transfer until stdin ends, so
// that a test can look at the line as the engine left it (closing it gives
// the device back as it was found). Prints "result N" and exits with N (the
// engine's result code); 64 for a wrong command line, 65 when the line
// cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rq5lib.h"
#include "line.h"

using namespace rq5;

namespace {

int verbose;

void onstat(int crc, int blksize, int blkn, int errn) {
    if (verbose) std::fprintf(stderr, "%s %4d block %6d errors %2d\n", crc ? "CRC" : "sum", blksize, blkn, errn);
}

int usage() {
    std::fprintf(stderr, "usage: xmd send [-k] [-b SPEED] [-v] [-h] FILE\n"
                         "       xmd recv [-c] [-b SPEED] [-v] [-h] FILE\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    bool send = !std::strcmp(argv[1], "send");
    if (!send && std::strcmp(argv[1], "recv")) return usage();
    int flag = 0, hold = 0;
    long speed = 0;
    const char* file = nullptr;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, send ? "-k" : "-c"))
            flag = 1;
        else if (!std::strcmp(a, "-v"))
            verbose = 1;
        else if (!std::strcmp(a, "-h"))
            hold = 1;
        else if (!std::strcmp(a, "-b") && i + 1 < argc)
            speed = std::atol(argv[++i]);
        else if (a[0] != '-' && !file)
            file = a;
        else
            return usage();
    }
    if (!file) return usage();

    v24setintr(0);
    if (const char* why = pc_portmsg(0)) {
        std::fprintf(stderr, "xmd: %s\n", why);
        v24clintr(0);
        return 65;
    }
    if (speed > 0) v24setcom(0, speed, 8, 0, 1);
    s1(0, 1);
    s2(0, 1);
    int res = send ? v24sendxmodem(0, file, flag, nullptr, onstat) : v24rcvxmodem(0, file, flag, nullptr, onstat);
    v24clintr(0);
    pc_idle();   // the last reply goes out
    std::printf("result %d\n", res);
    std::fflush(stdout);
    if (hold)
        while (std::getchar() != EOF) {
        }
    uart_closeall();
    return res;
}
