// The XMODEM engine against a far end that says whatever the input says.
//
// Input: a mode byte (bit 0: run the sender, else the receiver; bit 1: 1K
// blocks or CRC first), the abort poll's yes (0: never), the flush after
// which a file write fails (0: never), for the sender a file length (two
// bytes) and a seed for its bytes, then the far end's answers: one answer
// each time the engine has sent something (and one at the start for the
// sender). An answer is an op byte and a delay in ticks; op 80h and up
// builds a well-formed block (40h: 1K, 20h: damage one byte, 10h: cut it
// short, low bits: its number against the one expected, seed of its data),
// a smaller op sends its low 6 bits' worth of raw bytes that follow.
//
// What must hold: a result from the table, the line format back as it was,
// no file after a failed receive, every block written to disk one that
// went over the line whole and correct under its number, and every block
// sent the file's bytes in order, each one repeated only until its ACK.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbl/dbl.h"
#include "fuzz/fuzzin.h"
#include "rq5lib.h"
#include "unit/xmpeer.h"

using namespace rq5;

namespace fs = std::filesystem;

namespace {

struct stat4 {
    int crc, blksize, blkn, errn;
};

input in;
std::vector<stat4> stats;
int polls, abortat, flushes, failat;
bool sending;
int crcopt;
int expect = 1;      // the far sender's idea of the block the receiver wants
std::string heard;   // all the engine sent
std::string said;    // all the far end sent

void onstat(int crc, int blksize, int blkn, int errn) { stats.push_back({crc, blksize, blkn, errn}); }
int onpoll() { return ++polls == abortat; }

void fail(const char* what) {
    std::fprintf(stderr, "xmodem fuzz: %s\n", what);
    std::abort();
}

// The next answer from the input, due after its delay.
void answer() {
    int op = in.next();
    int delay = in.next();
    if (op < 0) return;
    std::string w;
    if (op >= 0x80) {
        int size = op & 0x40 ? 1024 : 128;
        int seed = in.next();
        // the check the receiver reads with now
        int crc = sending ? 0 : stats.empty() ? crcopt : stats.back().crc;
        w = xmblock(expect + (op & 0x03) - 1, pseudo(size, (uint32_t)seed), crc);
        if (op & 0x20) {
            int at = in.next();
            w[(size_t)(at < 0 ? 0 : at) % w.size()] ^= 0x5A;
        }
        if (op & 0x10) w.resize((size_t)(in.next() & 0xFF) % w.size());
    } else {
        for (int i = op & 0x3F; i > 0; i--) {
            int c = in.next();
            if (c < 0) break;
            w += (char)c;
        }
    }
    said += w;
    if (!w.empty()) dbl_rxat(0, dbl_now() + (delay < 0 ? 0 : delay % 64), w);
}

void onsent(const std::string& s) {
    heard += s;
    for (unsigned char c : s) {
        if (c == ACK) expect++;
    }
    if (++flushes == failat) dos_inject(ENOSPC, 1);
    answer();
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each block on disk came over the line whole, with its number and check.
void checkreceived(const std::string& file) {
    size_t off = 0;
    int blkn = 1;
    for (const stat4& s : stats) {
        if (s.blkn == blkn) continue;
        if (s.blkn != blkn + 1) fail("the receiver's block number jumped");
        if (off + s.blksize > file.size()) fail("a block counted as written is not in the file");
        std::string wire = xmblock(blkn, file.substr(off, s.blksize), s.crc);
        if (said.find(wire) == std::string::npos) fail("a block written that did not come whole and correct");
        off += s.blksize;
        blkn++;
    }
    if (off != file.size()) fail("the file holds more than the blocks written");
}

// The blocks sent carry the file in order, each repeated only until its ACK.
void checksent(const std::string& file, int ymodem, int res) {
    int crc = stats.empty() ? 0 : stats.back().crc;
    size_t pos = 0, off = 0, lastsize = 0;
    int last = 0, eots = 0;
    while (pos < heard.size()) {
        unsigned char h = (unsigned char)heard[pos];
        if (h == CAN || h == EOT) {
            eots += h == EOT;
            pos++;
            continue;
        }
        if (eots) fail("a block after an EOT");
        size_t size = h == STX ? 1024 : 128;
        if ((h != SOH && h != STX) || pos + 3 + size + (crc ? 2 : 1) > heard.size()) fail("a malformed block");
        int num = (unsigned char)heard[pos + 1];
        if (num != (last & 0xFF) && num != ((last + 1) & 0xFF)) fail("a block out of order");
        if (num == ((last + 1) & 0xFF)) {
            off += lastsize;
            last++;
        }
        if (last == 0) fail("the first block is not block 1");
        std::string d = heard.substr(pos + 3, size);
        if (heard.substr(pos, 3 + size + (crc ? 2 : 1)) != xmblock(num, d, crc)) fail("a block's complement or check");
        std::string want = file.substr(std::min(off, file.size()), size);
        want.resize(size, '\0');
        if (d != want) fail("a block does not carry the file's bytes");
        if ((size == 1024) != (ymodem && file.size() >= off + 1024)) fail("the wrong block size");
        if (off >= file.size()) fail("a block past the end of the file");
        lastsize = size;
        pos += 3 + size + (crc ? 2 : 1);
    }
    if (res == 0 && (off + lastsize < file.size() || eots == 0)) fail("done before the file was sent");
    if (res == 3 && eots != 10) fail("EOT not tried ten times");
    if (eots > 10) fail("more than ten EOTs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    in = {data, size, 0};
    int mode = in.next();
    abortat = in.next();
    failat = in.next();
    sending = mode & 1;
    int flag = (mode >> 1) & 1;
    stats.clear();
    polls = flushes = 0;
    crcopt = flag;
    expect = 1;
    heard.clear();
    said.clear();
    dbl_reset(1000);
    dos_inject(0, 0);
    dbl_lineinit(0, 4800, 0x1A);
    v24setintr(0);
    static const fs::path name = fs::temp_directory_path() / ("rq5xmfuzz" + std::to_string(getpid()) + ".bin");
    fs::remove(name);
    dbl_peer(0, onsent);

    int res;
    std::string file;
    if (sending) {
        int lo = in.next(), hi = in.next();
        size_t len = (size_t)((lo < 0 ? 0 : lo) | (hi < 0 ? 0 : hi) << 8) % 5000;
        file = pseudo(len, (uint32_t)in.next());
        std::ofstream(name, std::ios::binary) << file;
        answer();
        res = v24sendxmodem(0, name.c_str(), flag, onpoll, onstat);
        if (res < 0 || res == 1 || res > 3) fail("a sender result outside the table");
        checksent(file, flag, res);
    } else {
        res = v24rcvxmodem(0, name.c_str(), flag, onpoll, onstat);
        if (res != 0 && res != 2 && res != 4) fail("a receiver result outside the table");
        if (res != 0 && fs::exists(name)) fail("a file left after a failed receive");
        if (res == 0) checkreceived(slurp(name));
    }
    dbl_linestate l = dbl_line(0);
    if (l.speed != 4800 || l.lcr != 0x1A) fail("the line format not restored");
    dos_inject(0, 0);
    v24clintr(0);
    fs::remove(name);
    return 0;
}
