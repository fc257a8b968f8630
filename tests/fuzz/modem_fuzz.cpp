// Arbitrary typing and line events through the emulated modem's command
// interpreter, with the TCP line under it replaced by a recorder: nothing
// is dialled or sent anywhere. The input is segments split at FFh; each
// segment's first byte picks an event (DTR, a call that rings, connected,
// failed, closed, the timer) and how far time moves, the rest is typed.
// A call comes online only after a handshake of real time, so the modem
// stays in command mode here: nothing typed reaches the far end, a dial
// starts only for an address, and the answers stay bounded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tcpline.h"

using namespace rq5;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "modem fuzz: %s\n", what);
    std::abort();
}

tcpline* line;
std::string toterm;

}  // namespace

// The TCP line as the modem sees it, as a recorder.
namespace rq5 {

extern const lineops line_modem;

void tl_toterm(tcpline*, const std::string& s) { toterm += s; }
void tl_tonet(tcpline*, const std::string&) { check(false, "typed commands went to the far end"); }
int tl_dial(tcpline*, const std::string& addr) {
    check(addr.find(':') != std::string::npos, "a dial without an address");
    return 0;
}
void tl_hangup(tcpline*) {}
void tl_answer(tcpline* t) { t->cfd = -1; }
void tl_reject(tcpline* t) { t->cfd = -1; }
void tl_setmsr(tcpline*, int m) { check((m & 0x30) == 0x30, "DSR and CTS stay on"); }
int tl_listen(tcpline*, const std::string&, char*, int) { return 0; }
int tl_open(int port, const tl_ctl* ctl, void* user, char* err, int errlen, int (*setup)(tcpline*, char*, int)) {
    line = new tcpline;
    line->port = port;
    line->ctl = ctl;
    line->user = user;
    return setup(line, err, errlen);
}
void tl_close(int) {}
void tl_getline(int, long*, int*) {}
void tl_setline(int, long, int) {}
void tl_setmcr(int, int) {}
int tl_msr(int) { return 0; }
void tl_write(int, const uint8_t*, int) {}
void tl_resume(int) {}

}  // namespace rq5

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // numbers to look up, so that a dial by number finds one
    char path[] = "/tmp/rq5modemfuzzXXXXXX";
    int fd = mkstemp(path);
    check(fd >= 0, "no numbers file");
    const char numbers[] = "# test\n555 127.0.0.1:1\n0815-42  [::1]:2\n";
    check(write(fd, numbers, sizeof numbers - 1) == (ssize_t)sizeof numbers - 1, "numbers file written");
    close(fd);
    setenv("RQ5TERM_MODEM_NUMBERS", path, 1);
    unsetenv("RQ5TERM_MODEM_LISTEN");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    char err[128];
    check(line_modem.open(0, "modem", err, sizeof err) == 0, "the modem opens");
    tl_time at = tl_clock::now();
    size_t i = 0;
    while (i < size) {
        size_t end = i;
        while (end < size && data[end] != 0xFF) end++;
        int op = data[i];
        at += std::chrono::milliseconds((op >> 3) * 100);   // up to 3 s
        switch (op & 7) {
        case 0: break;
        case 1:
            line->mcr ^= 1;
            line->ctl->event(line, TL_DTR);
            break;
        case 2:
            if (line->cfd < 0) {
                line->cfd = 1000;   // no descriptor: the recorder answers
                line->ctl->event(line, TL_CALL);
            }
            break;
        case 3: line->ctl->event(line, TL_CONNECTED); break;
        case 4:
            line->err = ECONNREFUSED;
            line->ctl->event(line, TL_FAILED);
            break;
        case 5: line->ctl->event(line, TL_CLOSED); break;
        case 6: line->ctl->event(line, TL_CALLGONE); break;
        case 7: line->ctl->event(line, TL_TIMER); break;
        }
        if (end > i + 1) line->ctl->input(line, std::string((const char*)data + i + 1, end - i - 1), at);
        i = end + 1;
    }
    // A/ (two bytes) answers a whole command line again, of up to 255
    // characters and at most 80 bytes of answer a character (AT&V, ATI).
    check(toterm.size() <= 64 + 80 * 128 * size, "the modem's answers are bounded by what it was given");
    line->ctl->end(line);
    delete line;
    line = nullptr;
    toterm.clear();
    return 0;
}
