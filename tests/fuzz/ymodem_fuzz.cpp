// The YMODEM batch engine against a far end that says whatever the input
// says: the receiver, and the sender's reply path.
//
// Input: a mode byte (bit 0: run the sender, else the receiver; bit 1: 1K
// blocks; bit 2: the open hook skips files), the abort poll's yes (0:
// never), for the sender a file length (two bytes) and a seed for its
// bytes, then the far end's answers: one each time the engine has sent
// something (and one at the start). An answer is an op byte and a delay in
// ticks; op 80h and up builds a well-formed block (40h: 1K, 20h: damage one
// byte, 10h: a block 0 with a name and size from the input, low bits: its
// number against the one expected), a smaller op sends its low 6 bits'
// worth of raw bytes that follow.
//
// What must hold: a result from the table, the line format back as it was,
// every file opened closed once, a file kept whole only when it holds its
// announced size and never more, and every block sent well formed, its
// data the file's bytes at its place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "dbl/dbl.h"
#include "fuzz/fuzzin.h"
#include "rq5lib.h"
#include "unit/xmpeer.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

input in;

void fail(const char* what) {
    std::fprintf(stderr, "ymodem fuzz: %s\n", what);
    std::abort();
}

int polls, abortat, skipping, opens, closes;
int expect;          // the block the far sender takes the receiver to want
std::string heard;

int onpoll() { return ++polls == abortat; }

FILE* onopen(bfile* f, long long* resume) {
    if (*resume != 0) fail("YMODEM offered to resume");
    if (std::strlen(f->name) == 0 || std::strlen(f->name) >= sizeof f->name) fail("a bad name announced");
    if (skipping) return nullptr;
    opens++;
    return std::tmpfile();
}

int onclose(FILE* fp, const bfile* f, int ok) {
    closes++;
    long n = std::ftell(fp);
    if (n != f->done) fail("the bytes counted are not the bytes written");
    if (f->size >= 0 && n > f->size) fail("more written than the size announced");
    if (ok && f->size >= 0 && n != f->size) fail("a file kept whole that is short");
    std::fclose(fp);
    return 0;
}

void answer() {
    int op = in.next();
    int delay = in.next();
    if (op < 0) return;
    std::string w;
    if (op >= 0x80) {
        int size = op & 0x40 ? 1024 : 128;
        std::string d = pseudo(size, (uint32_t)in.next());
        int num = expect + (op & 0x03) - 1;
        if (op & 0x10) {
            // a block 0: name, zero, size and time from the input
            int len = in.next() & 0x7F;
            char info[64];
            std::snprintf(info, sizeof info, "%d %o", in.next() * 37 + in.next(), in.next());
            d = pseudo((size_t)len, (uint32_t)len) + std::string(1, '\0') + info;
            d.resize(size, '\0');
            num = 0;
        }
        w = xmblock(num, d, true);
        if (op & 0x20) {
            int at = in.next();
            w[(size_t)(at < 0 ? 0 : at) % w.size()] ^= 0x5A;
        }
    } else {
        for (int i = op & 0x3F; i > 0; i--) {
            int c = in.next();
            if (c < 0) break;
            w += (char)c;
        }
    }
    if (!w.empty()) dbl_rxat(0, dbl_now() + (delay < 0 ? 0 : delay % 64), w);
}

void onsent(const std::string& s) {
    heard += s;
    for (unsigned char c : s)
        if (c == ACK) expect++;
        else if (c == 'C' && expect > 1) expect = 0;
    answer();
}

// The blocks the sender sent: well formed, block 0 with the file's name
// (or empty, the end), the data blocks in order with the file's bytes at
// their place, the last one filled with 1Ah; a block repeated only as it
// was.
void checksent(const std::string& file) {
    size_t pos = 0, off = 0, prevsize = 0;
    int last = -1;
    while (pos < heard.size()) {
        unsigned char h = (unsigned char)heard[pos];
        if (h != SOH && h != STX) {
            pos++;
            continue;
        }
        size_t size = h == STX ? 1024 : 128;
        // CRC-16, or the checksum when the receiver asked with NAK
        int num = (unsigned char)heard[pos + 1];
        std::string d = heard.substr(pos + 3, size);
        size_t len = 5 + size;
        if (heard.compare(pos, len, xmblock(num, d, true)) != 0) {
            len = 4 + size;
            if (heard.compare(pos, len, xmblock(num, d, false)) != 0) fail("a block's complement or check");
        }
        if (num == 0 && last <= 0) {
            if (d[0] && d.compare(0, 6, std::string("y.bin\0", 6)) != 0) fail("block 0 without the name");
            last = 0;
        } else if (num == last + 1 || num == last) {
            if (num == last + 1) {
                off += prevsize;
                prevsize = size;
                last = num;
            } else if (size != prevsize) {
                fail("a block repeated in another size");
            }
            std::string want = file.substr(std::min(off, file.size()), size);
            if (want.empty()) fail("a block past the end of the file");
            want.resize(size, 0x1A);
            if (d != want) fail("a block does not carry the file's bytes");
        } else if (num != 0) {
            fail("a block out of order");
        }
        pos += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    in = {data, size, 0};
    int mode = in.next();
    abortat = in.next();
    bool sending = mode & 1;
    int onek = (mode >> 1) & 1;
    skipping = (mode >> 2) & 1;
    polls = opens = closes = 0;
    expect = 0;
    heard.clear();
    dbl_reset(1000);
    dbl_lineinit(0, 4800, 0x1A);
    v24setintr(0);
    dbl_peer(0, onsent);
    bhooks h{};
    h.abort = onpoll;
    h.open = onopen;
    h.close = onclose;
    static const fs::path dir = fs::temp_directory_path() / ("rq5ymfuzz" + std::to_string(getpid()));
    int res;
    if (sending) {
        fs::create_directories(dir);
        int lo = in.next(), hi = in.next();
        size_t len = (size_t)((lo < 0 ? 0 : lo) | (hi < 0 ? 0 : hi) << 8) % 5000;
        std::string file = pseudo(len, (uint32_t)in.next());
        std::string name = (dir / "y.bin").string();
        std::ofstream(name, std::ios::binary) << file;
        const char* names[] = {name.c_str()};
        answer();
        res = v24sendymodem(0, names, 1, onek, &h);
        if (res != 0 && res != 2) fail("a sender result outside the table");
        checksent(file);
    } else {
        answer();
        res = v24rcvymodem(0, &h);
        if (res != 0 && res != 2 && res != 4 && res != 6) fail("a receiver result outside the table");
        if (opens != closes) fail("a file opened and never closed");
    }
    dbl_linestate l = dbl_line(0);
    if (l.speed != 4800 || l.lcr != 0x1A) fail("the line format not restored");
    v24clintr(0);
    return 0;
}
