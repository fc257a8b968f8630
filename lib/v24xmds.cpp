// v24xmds.cpp - XMODEM sender and receiver: 128 and 1024-byte blocks, CRC-16
// or the 8-bit checksum, no header block.
//
// Every wait is the driver's, with a time-out in ticks for each byte. Both
// ends switch the line to 8N1 at its speed and put the old format back on
// every way out. The two block buffers are the module's only memory.
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

// CRC-16/XMODEM, polynomial 1021h: entry i is i * 256 shifted through eight
// steps of the polynomial.
struct crctable {
    unsigned short v[256];
    constexpr crctable() : v() {
        for (int i = 0; i < 256; i++) {
            unsigned r = (unsigned)i << 8;
            for (int k = 0; k < 8; k++) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
            v[i] = (unsigned short)r;
        }
    }
};
constexpr crctable crctab;

// A block's CRC eight bytes at a time: row k holds the CRC of a byte
// followed by k zero bytes. The CRC is linear, so eight bytes (the first two
// with the running CRC added in) give eight lookups that do not wait for
// one another.
struct crcrows {
    unsigned short v[8][256];
    constexpr crcrows() : v() {
        for (int i = 0; i < 256; i++) {
            unsigned r = crctab.v[i];
            v[0][i] = (unsigned short)r;
            for (int k = 1; k < 8; k++) {
                r = ((r << 8) ^ crctab.v[(r >> 8) & 0xFF]) & 0xFFFF;
                v[k][i] = (unsigned short)r;
            }
        }
    }
};
constexpr crcrows crcrow;

// CRC-32 as ZMODEM uses it (reflected, polynomial EDB88320h), eight bytes
// at a time in the same way: row k is the CRC of a byte and k zero bytes.
struct crc32rows {
    uint32_t v[8][256];
    constexpr crc32rows() : v() {
        for (unsigned i = 0; i < 256; i++) {
            uint32_t r = i;
            for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
            v[0][i] = r;
        }
        for (int i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++) v[k][i] = (v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF];
    }
};
constexpr crc32rows crc32row;

unsigned short blkcheck(const unsigned char* p, int n, int crc) {
    if (!crc) {
        unsigned sum = 0;
        for (int i = 0; i < n; i++) sum += p[i];
        return (unsigned short)(sum & 0xFF);
    }
    return blkcrc(0, p, n);
}

const int dupblk = 22;      // the block reader's verdict for a repeated block

unsigned char txbuf[1024];
unsigned char rxbuf[1024];

void tell(xmdstatfn statfn, int crc, int blksize, int blkn, int errn) {
    if (statfn) statfn(crc, blksize, blkn, errn);
}

// The abort poll of the transfer that runs. A long wait asks it about
// four times a second, so that Esc acts at once in every phase rather than
// at the end of a ten-second wait; a yes is kept for the phase's own look.
// A port whose device went away ends the transfer the same way, within
// the slice, instead of counting its time-outs.
xmdabortfn running;
int lineport;
bool stopped, gone;

struct session {
    session(xmdabortfn abortfn, int port) {
        running = abortfn;
        lineport = port;
        stopped = gone = false;
    }
    ~session() { running = nullptr; }
};

int asked() {
    if (!stopped && !gone && !v24lineup(lineport)) gone = true;
    if (!stopped && !gone && running && running()) stopped = true;
    return stopped || gone;
}

// v24getc, its wait cut into slices with the abort poll between them; an
// abort ends the wait as a time-out does.
int getbyte(int port, unsigned char* c, int ticks) {
    const int slice = 4;
    while (ticks > slice) {
        if (v24getc(port, c, slice)) return 1;
        ticks -= slice;
        if (asked()) return 0;
    }
    return v24getc(port, c, ticks);
}

// Two CANs in a row: common receivers ignore a single one once blocks flow.
void cancel(int port) {
    v24putc(port, CAN);
    v24putc(port, CAN);
}

// Stops a sender in the middle of the file: one waiting for its answer
// stops at the first CANs; one that clears its input after each block
// hears the second, once the line has been quiet. Half a second of quiet
// tells a sender that waits from one in the middle of a block, and keeps
// the whole stop under a second.
void stopsender(int port) {
    cancel(port);
    v24drain(port, 9);
    cancel(port);
}

// Stops a receiver: one that clears its input after each answer loses
// CANs that arrived behind a block, and hears the second ones.
void stopreceiver(int port) {
    cancel(port);
    v24drain(port, 9);
    cancel(port);
}

// A block is acknowledged once the file took it; the file's buffer goes to
// the disk in its own time, and all of it before the EOT is acknowledged.
// A write that fails there or before fails the transfer at both ends.
bool writeblk(FILE* f, int len) { return pc_fwrite(rxbuf, 1, len, f) == (size_t)len; }

}  // namespace

unsigned short updcrc(unsigned short crc, int c) {
    return (unsigned short)((crc << 8) ^ crctab.v[((crc >> 8) ^ c) & 0xFF]);
}

unsigned short blkcrc(unsigned short crc, const unsigned char* p, int n) {
    const auto& t = crcrow.v;
    for (; n >= 8; n -= 8, p += 8) {
        crc = (unsigned short)(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^
                               t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; n > 0; n--) crc = updcrc(crc, *p++);
    return crc;
}

uint32_t updcrc32(uint32_t crc, int c) { return (crc >> 8) ^ crc32row.v[0][(crc ^ c) & 0xFF]; }

uint32_t blkcrc32(uint32_t crc, const unsigned char* p, int n) {
    const auto& t = crc32row.v;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t a = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; n--) crc = updcrc32(crc, *p++);
    return crc;
}

void xmdputblk(int port, const unsigned char* data, int hdr, int blkn, int len, int crc) {
    const unsigned char head[3] = {(unsigned char)hdr, (unsigned char)blkn, (unsigned char)(255 - (blkn & 0xFF))};
    unsigned short sum = blkcheck(data, len, crc);
    const unsigned char check[2] = {(unsigned char)(crc ? sum >> 8 : sum), (unsigned char)sum};
    v24sendarray(port, head, 3);
    v24sendarray(port, data, len);
    v24sendarray(port, check, crc ? 2 : 1);
    v24qclear(port);   // what came while the block went out is no answer to it
}

int xmdsendblk(int port, const unsigned char* data, int hdr, int blkn, int len, int crc) {
    xmdputblk(port, data, hdr, blkn, len, crc);
    unsigned char c;
    getbyte(port, &c, 182);
    return c;
}

int v24sendxmodem(int port, const char* fname, int ymodem, xmdabortfn abortfn, xmdstatfn statfn) {
    if (!v24lineup(port)) return 5;
    FILE* f = pc_fopen(fname, "rb");
    if (!f) return 1;
    session poll(abortfn, port);
    v24fmt saved = v24to8n1(port);
    int hdr = ymodem ? STX : SOH;
    int size = ymodem ? 1024 : 128;
    int blkn = 1, errn = 0, crc = 0;
    std::memset(txbuf, 0, sizeof txbuf);
    unsigned char c;

    // Start: a byte already waiting counts as the first reply.
    do {
        getbyte(port, &c, 182);
        crc = c == 'C';
        if (c == 'C' || c == NAK)
            errn = 0;
        else if (c == CAN)
            errn = 10;
        else
            errn++;
        tell(statfn, crc, size, 1, errn);
        if (asked()) {
            stopreceiver(port);
            errn = 10;
        }
    } while (errn != 0 && errn < 10);

    // Data: up to eight records a batch; the file's tail goes in 128-byte
    // blocks, the last one filled with zero bytes. A partial record is sent
    // whenever it holds file bytes, zero bytes too.
    while (errn == 0) {
        int got = (int)pc_fread(txbuf, 1, sizeof txbuf, f);
        bool end = got < (int)sizeof txbuf;
        if (end && !std::feof(f)) {   // a read error: the receiver must not take a short file
            cancel(port);
            errn = 10;
            break;
        }
        int n = (got + 127) / 128;
        if (n == 0) break;
        if (end) {
            hdr = SOH;
            size = 128;
        }
        int blocks = size == 1024 ? 1 : n;
        for (int j = 0; j < blocks && errn == 0; j++) {
            do {
                c = (unsigned char)xmdsendblk(port, txbuf + j * 128, hdr, blkn, size, crc);
                if (c == ACK) {
                    errn = 0;
                    blkn++;
                } else if (c == CAN) {
                    errn = 10;
                } else {
                    errn++;
                }
                tell(statfn, crc, size, blkn, errn);
                if (asked()) {
                    stopreceiver(port);
                    errn = 10;
                }
            } while (errn != 0 && errn < 10);
        }
        std::memset(txbuf, 0, sizeof txbuf);
        if (end) break;
    }
    pc_fclose(f);
    if (errn != 0) {
        v24putfmt(port, &saved);
        return gone ? 5 : 2;
    }

    // End: EOT until it is acknowledged, ten times at most.
    int acked = 0;
    for (int i = 0; i < 10 && !acked && !stopped && !gone; i++) {
        v24qclear(port);
        v24putc(port, EOT);
        acked = getbyte(port, &c, 182) && c == ACK;
    }
    if (!acked && stopped) stopreceiver(port);
    v24putfmt(port, &saved);
    return acked ? 0 : gone ? 5 : stopped ? 2 : 3;
}

int xmdrcvblk(int port, unsigned char* buf, int blkn, int* blksize, int crc) {
    unsigned char c;
    getbyte(port, &c, 182);
    if (c != SOH && c != STX) {
        // A lone ACK or NAK byte would read as a verdict: it is nothing.
        return c == ACK || c == NAK ? 0 : c;
    }
    return xmdrcvrest(port, c, buf, blkn, blksize, crc);
}

int xmdrcvrest(int port, int hdr, unsigned char* buf, int blkn, int* blksize, int crc) {
    int size = hdr == SOH ? 128 : 1024;
    *blksize = size;
    // A block cut off is waited for one second in all, not a second for
    // each of its parts: the caller's abort poll comes after it.
    int whole = 1;
    auto part = [&](unsigned char* c) {
        whole &= v24getc(port, c, whole ? 18 : 0);
    };
    unsigned char num = 0, cmp = 0;
    part(&num);
    part(&cmp);
    int n = whole ? v24getarray(port, buf, size) : 0;
    unsigned short sum = blkcheck(buf, n, crc);
    if (n < size) whole = 0;
    bool ok;
    if (crc) {
        unsigned char hi = 0, lo = 0;
        part(&hi);
        part(&lo);
        ok = updcrc(updcrc(sum, hi), lo) == 0;
    } else {
        unsigned char ck = 0;
        part(&ck);
        ok = ck == (sum & 0xFF);
    }
    if (cmp != 255 - num) return NAK;
    if (num == (blkn & 0xFF)) return ok && whole ? ACK : NAK;   // a cut-off block may pass its check
    if (num == ((blkn - 1) & 0xFF)) return dupblk;
    return NAK;
}

int v24rcvxmodem(int port, const char* fname, int crcopt, xmdabortfn abortfn, xmdstatfn statfn) {
    // The file takes its name only when it is whole, before the EOT is
    // acknowledged: a failure or a kill leaves an old file as it was.
    if (!v24lineup(port)) return 5;
    FILE* f = pc_dlopen(fname);
    if (!f) {
        // the sender waits for the first request: it is told instead
        v24fmt saved = v24to8n1(port);
        cancel(port);
        cancel(port);
        v24putfmt(port, &saved);
        return 4;
    }
    session poll(abortfn, port);
    v24fmt saved = v24to8n1(port);
    int blkn = 1, errn = 0, size = 0, crc = crcopt;
    bool data = false;

    // Start: ask with 'C' or NAK; from the fifth failure on, switch at every one.
    while (!data && errn < 20) {
        v24qclear(port);
        v24putc(port, crc ? (unsigned char)'C' : (unsigned char)NAK);
        int v = xmdrcvblk(port, rxbuf, blkn, &size, crc);
        if (v == ACK) {
            if (!writeblk(f, size)) {
                errn = 255;
                break;
            }
            errn = 0;
            blkn++;
            v24putc(port, ACK);
            tell(statfn, crc, size, blkn, errn);
            data = true;
        } else if (v == NAK) {
            errn = 1;
            v24drain(port, 1, asked);
            v24putc(port, NAK);
            tell(statfn, crc, size, blkn, errn);
            data = true;
        } else if (v == EOT) {
            int kept = pc_dlkeep(f);
            if (kept == 0) v24putc(port, ACK);
            v24putfmt(port, &saved);
            return kept == 0 ? 0 : 4;
        } else {
            errn++;
            if (errn >= 5) crc = !crc;
            v24drain(port, 1, asked);
            tell(statfn, crc, size, blkn, errn);
            if (asked()) {
                v24drain(port, 1);
                cancel(port);
                errn = 20;
            }
        }
    }

    // Data: a failed write gets no reply but the cancel.
    while (data && errn < 10) {
        int v = xmdrcvblk(port, rxbuf, blkn, &size, crc);
        if (stopped || gone) {   // stopped while the block was awaited
            if (stopped) stopsender(port);
            errn = 10;
            break;
        }
        if (v == ACK) {
            if (!writeblk(f, size)) {
                errn = 255;
                break;
            }
            blkn++;
            errn = 0;
            v24qclear(port);
            v24putc(port, ACK);
        } else if (v == EOT) {
            int kept = pc_dlkeep(f);
            f = nullptr;
            if (kept != 0) {
                errn = 255;
                break;
            }
            v24putc(port, ACK);
            errn = 0;
            break;
        } else if (v == CAN) {
            errn = 10;
        } else if (v == dupblk) {
            errn = 0;
            v24putc(port, ACK);
        } else {
            errn++;
            v24drain(port, 18, asked);
            v24putc(port, NAK);
        }
        tell(statfn, crc, size, blkn, errn);
        if (asked()) {
            stopsender(port);
            errn = 10;
        }
    }

    if (f) pc_dldrop(f);
    // A file that cannot be written stops the sender as an abort does,
    // rather than leave it sending into the void.
    if (errn == 255 && !gone) stopsender(port);
    v24putfmt(port, &saved);
    if (errn == 0) return 0;
    return errn == 255 ? 4 : gone ? 5 : 2;
}

}  // namespace rq5
