// The ZMODEM engine against a far end that says whatever the input says.
//
// Input: a mode byte (bit 0: run the sender, else the receiver; bit 1: the
// dialog skips files; bit 2: it asks to resume at 100), the abort poll's
// yes (0: never), then the far end's answers: one each time the engine has
// sent something, and one at the start. An answer is an op byte: 80h and up
// builds a well-formed header of type op & 1Fh (40h: CRC-16 binary, else
// CRC-32; 20h: in hex) from a position byte, followed for the frames that
// carry one by a subpacket of the next byte's length from the input, ended
// by the byte after it; a smaller op sends its low 6 bits' worth of the
// raw bytes that follow.
//
// What must hold: a result from the table, the line format back as it
// was, every file the dialog opened closed once, and a file closed as
// complete only with as many bytes as the transfer took.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "dbl/dbl.h"
#include "fuzz/fuzzin.h"
#include "rq5lib.h"
#include "unit/zmpeer.h"

using namespace rq5;

namespace {

input in;
int mode, polls, abortat, opens, closes;
std::string path;

void fail(const char* what) {
    std::fprintf(stderr, "zmodem fuzz: %s\n", what);
    std::abort();
}

void answer() {
    int op = in.next();
    if (op < 0) return;
    std::string w;
    if (op & 0x80) {
        int type = op & 0x1F, pos = std::max(0, in.next()) * 97;
        w = op & 0x20 ? zm::hexhdr(type, (uint32_t)pos) : zm::binhdr(op & 0x40 ? 'A' : 'C', type, (uint32_t)pos);
        if (type == zm::ZFILE || type == zm::ZDATA || type == zm::ZSINIT || type == zm::ZCOMMAND) {
            int len = std::max(0, in.next());
            std::string d;
            for (int i = 0; i < len && in.at < in.n; i++) d += (char)in.next();
            int end = "hijk"[std::max(0, in.next()) & 3];
            w += zm::subpacket(d, end, !(op & 0x40));
        }
    } else {
        for (int i = 0; i < (op & 0x3F) && in.at < in.n; i++) w += (char)in.next();
    }
    if (!w.empty()) dbl_rx(0, w);
}

FILE* onopen(bfile*, long long* resume) {
    if (mode & 2) return nullptr;
    opens++;
    FILE* fp = std::tmpfile();
    if (mode & 4) {
        std::fwrite(std::string(100, 'x').data(), 1, 100, fp);
        *resume = 100;
    }
    return fp;
}
int onclose(FILE* fp, const bfile* f, int ok) {
    closes++;
    std::fflush(fp);
    long size = std::ftell(fp);
    if (ok && size != f->done) fail("a file closed complete with other bytes than were taken");
    std::fclose(fp);
    return 0;
}
int onabort() { return ++polls == abortat; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    in = {data, size, 2};
    mode = data[0];
    abortat = data[1];
    polls = opens = closes = 0;
    dbl_reset(1000);
    dbl_lineinit(0, 9600, 0x1A);
    v24setintr(0);
    dbl_peer(0, [](const std::string&) { answer(); });
    bhooks h{onabort, nullptr, onopen, onclose, nullptr, nullptr, nullptr};
    int r;
    if (mode & 1) {
        if (path.empty()) {
            char t[] = "/tmp/zmfuzzXXXXXX";
            int fd = mkstemp(t);
            if (fd >= 0) {
                if (write(fd, std::string(3000, 'z').data(), 3000) != 3000) fail("setup");
                close(fd);
            }
            path = t;
        }
        const char* names[1] = {path.c_str()};
        answer();
        r = v24sendzmodem(0, names, 1, &h);
    } else {
        answer();
        r = v24rcvzmodem(0, &h);
    }
    // 6, the sender went quiet, is a receiver's result only.
    if (r != 0 && r != 1 && r != 2 && r != 4 && !(r == 6 && !(mode & 1))) fail("a result outside the table");
    if (dbl_line(0).lcr != 0x1A) fail("the line format not restored");
    if (opens != closes) fail("a file opened and never closed");
    dbl_peer(0, nullptr);
    v24clintr(0);
    return 0;
}
