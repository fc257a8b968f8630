// v24ymds.cpp - YMODEM batch sender and receiver: block 0 with the file's
// name, size and time before its data, several files, and the empty block
// 0 that ends the batch. Data blocks of 1024 and 128 bytes with CRC-16 (or
// the checksum when the receiver asks for it), as the XMODEM engine sends
// them.
//
// Every wait is cut into slices of a second, with the abort poll between
// them, so that Esc stops a transfer within a second even while the far end
// is silent. The receiver writes no more than the announced size: the
// padding of the last block never reaches the file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rq5lib.h"

namespace rq5 {

namespace {

unsigned char blk[1024];

const int quiet = 182;      // ticks without an answer that count as one failure
// A sender that began and then sends no valid block for this long is gone:
// its retries would take minutes to run out.
const int quietmax = 30 * 182 / 10;
const int tries = 10;       // failures in a row before giving up
const int dupblk = -2;      // the block reader's verdict for a repeated block
const int aborted = -1;     // the user stopped the transfer

// The port of the transfer that runs, and whether its device went away:
// that ends the transfer as an abort does, with its own result.
int yport;
bool gone;

int asked(const bhooks* h) {
    if (!gone && !v24lineup(yport)) gone = true;
    return gone || (h->abort && h->abort());
}

const bhooks* yhooks;   // of the transfer that runs, for the drain's poll
int stop() { return asked(yhooks); }

void tell(const bhooks* h, const bfile* f, int errn) {
    if (h->stat) h->stat(f, errn);
}

// Eight CANs: more than any receiver or sender needs to see in a row.
void cancel(int port) {
    static const unsigned char cans[8] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN};
    v24sendarray(port, cans, 8);
}

// Gives up: the far end is told with CANs, and again once the line went
// quiet. A receiver clears its input after each answer it sends, so CANs
// that arrive behind a block are lost; the second ones find it waiting.
int giveup(int port) {
    if (gone) return 5;   // nobody to tell
    cancel(port);
    v24drain(port, 9);
    cancel(port);
    return 2;
}

// Waits up to `ticks` for a byte to arrive, a second at a time, asking the
// abort poll in between: 1 a byte waits, 0 none came, aborted.
int await(int port, int ticks, const bhooks* h) {
    tim_ t;
    timer(1, &t);
    while (v24qempty(port)) {
        if (asked(h)) return aborted;
        timer(0, &t);
        if (t.tics >= ticks) return 0;
        idle(std::min(18, ticks - t.tics));
    }
    return 1;
}

// The next byte within `ticks`: the byte, 0 for none, aborted. A CAN counts
// only when a second one follows within a second (CAN is returned then): a
// single one is line noise.
int answer(int port, int ticks, const bhooks* h) {
    int w = await(port, ticks, h);
    if (w <= 0) return w;
    unsigned char c;
    v24getc(port, &c, 0);
    if (c != CAN) return c;
    unsigned char d;
    if (v24getc(port, &d, 18) && d == CAN) return CAN;
    return NAK;
}

// ---- sender ----

// Sends a block until it is acknowledged: 0 done, or the result.
int putblock(int port, int blkn, int len, int crc, bfile* f, const bhooks* h) {
    for (int errn = 0;;) {
        xmdputblk(port, blk, len == 1024 ? STX : SOH, blkn, len, crc);
        int c = answer(port, quiet, h);
        if (c == ACK) return 0;
        if (c == aborted) {
            return giveup(port);
        }
        if (c == CAN) return 2;
        tell(h, f, ++errn);
        if (errn >= tries) {
            return giveup(port);
        }
    }
}

// Waits for the receiver's request for a block 0 or the first data block:
// 'C' for CRC-16, NAK for the checksum; 0 done, or the result. Other bytes
// are passed over, 64 of them counting as one failure.
int request(int port, int* crc, bfile* f, const bhooks* h) {
    for (int errn = 0, junk = 0;;) {
        int c = answer(port, quiet, h);
        if (c == 'C' || c == NAK) {
            *crc = c == 'C';
            return 0;
        }
        if (c == aborted) {
            return giveup(port);
        }
        if (c == CAN) return 2;
        if (c != 0 && ++junk % 64 != 0) continue;
        tell(h, f, ++errn);
        if (errn >= tries) {
            return giveup(port);
        }
    }
}

// Block 0: the name, a zero byte, the size in decimal and the time in octal.
// A name too long for 128 bytes goes in a 1024-byte block. An empty block 0
// (f null) ends the batch.
int header(int port, int crc, bfile* f, const bhooks* h) {
    std::memset(blk, 0, sizeof blk);
    int len = 128;
    if (f) {
        int n = (int)std::strlen(f->name);
        std::memcpy(blk, f->name, n);
        int m = std::snprintf((char*)blk + n + 1, sizeof blk - n - 1, "%lld %llo", f->size,
                              (unsigned long long)f->mtime);
        if (n + 1 + m >= 128) len = 1024;
    }
    return putblock(port, 0, len, crc, f, h);
}

// The data of one file and its EOT.
int senddata(int port, FILE* fp, int blk1k, int crc, bfile* f, const bhooks* h) {
    int blkn = 1;
    for (;;) {
        long long left = f->size - f->done;
        int len = blk1k && left > 896 ? 1024 : 128;
        int got = (int)pc_fread(blk, 1, len, fp);
        if (got < len && std::ferror(fp)) {   // the receiver must not take a short file
            return giveup(port);
        }
        if (got == 0) break;
        if (got <= 128) len = 128;
        std::memset(blk + got, 0x1A, len - got);
        int r = putblock(port, blkn, len, crc, f, h);
        if (r) return r;
        blkn++;
        f->done += got;
        tell(h, f, 0);
        if (asked(h)) {
            return giveup(port);
        }
    }
    // The receiver may answer the first EOT with NAK to be sure of it.
    for (int errn = 0; errn < tries; errn++) {
        v24qclear(port);
        v24putc(port, EOT);
        int c = answer(port, quiet, h);
        if (c == ACK) return 0;
        if (c == CAN) return 2;
        if (c == aborted) {
            return giveup(port);
        }
    }
    return 2;
}

int sendfile(int port, const char* path, int blk1k, bfile* f, const bhooks* h) {
    FILE* fp = pc_fopen(path, "rb");
    if (!fp) {
        giveup(port);
        return 1;
    }
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    std::snprintf(f->name, sizeof f->name, "%s", base);
    f->size = pc_fsize(path);
    f->mtime = pc_fmtime(path);
    if (f->mtime < 0) f->mtime = 0;
    f->done = 0;
    tell(h, f, 0);
    int crc = 1;
    int r = request(port, &crc, f, h);
    if (!r) r = header(port, crc, f, h);
    if (!r) r = request(port, &crc, f, h);
    if (!r) r = senddata(port, fp, blk1k, crc, f, h);
    pc_fclose(fp);
    if (h->sent) h->sent(f, r == 0);
    return r;
}

// ---- receiver ----

// Reads a block after its first byte has come: ACK a good block numbered
// blkn, dupblk the one before it again, NAK a damaged or wrong one, else the
// byte that came instead (0 none, aborted).
int getblock(int port, int blkn, int* len, int crc, const bhooks* h, int wait = quiet) {
    int c = answer(port, wait, h);
    if (c <= 0 || c == CAN) return c;
    if (c != SOH && c != STX) return c == ACK || c == NAK ? NAK : c;
    // The header byte was taken: the rest is the XMODEM block reader's, which
    // reads its own first byte.
    int v = xmdrcvrest(port, c, blk, blkn, len, crc);
    if (v == 22) return dupblk;
    return v;
}

// Writes what the block holds of the file, never beyond its size.
int keep(FILE* fp, bfile* f, int len) {
    long long n = len;
    if (f->size >= 0 && f->done + n > f->size) n = f->size - f->done;
    if (n > 0 && fp && pc_fwrite(blk, 1, (size_t)n, fp) != (size_t)n) return -1;
    if (n > 0) f->done += n;
    return 0;
}

// Takes block 0 apart into f: 0 a file, 1 the end of the batch.
int announce(bfile* f, int len, int index) {
    std::memset(f, 0, sizeof *f);
    const void* z = std::memchr(blk, 0, len);
    int n = z ? (int)((const unsigned char*)z - blk) : len;
    if (n == 0) return 1;
    std::snprintf(f->name, sizeof f->name, "%.*s", n, (const char*)blk);
    f->size = -1;
    f->index = index;
    if (n + 1 < len) {
        char info[1024];
        std::snprintf(info, sizeof info, "%.*s", len - n - 1, (const char*)blk + n + 1);
        char* end;
        long long size = std::strtoll(info, &end, 10);
        if (end != info && size >= 0) f->size = size;
        if (end != info) {
            long long t = std::strtoll(end, &end, 8);
            if (t > 0) f->mtime = t;
        }
    }
    return 0;
}

// Since the sender's last valid block, once it began.
tim_ lastblk;
bool heard;

void valid() {
    heard = true;
    timer(1, &lastblk);
}

// The wait for the next block: a failure's, or what is left of the quiet time.
int blkwait() {
    if (!heard) return quiet;
    timer(0, &lastblk);
    return std::clamp(quietmax - (int)lastblk.tics, 1, quiet);
}

bool tooquiet() {
    if (!heard) return false;
    timer(0, &lastblk);
    return lastblk.tics >= quietmax;
}

// The data of one announced file up to its second EOT: 0 done, or the result.
int rcvdata(int port, FILE* fp, bfile* f, const bhooks* h) {
    int blkn = 1, errn = 0, crc = 1, eots = 0, len = 0;
    v24putc(port, 'C');
    valid();   // the question's time is not the sender's silence
    for (;;) {
        int v = getblock(port, blkn, &len, crc, h, blkwait());
        if (v != aborted && v != ACK && v != dupblk && v != EOT && v != CAN && tooquiet()) {
            giveup(port);
            return gone ? 5 : 6;
        }
        if (v == aborted) return giveup(port);
        if (v == ACK || v == dupblk || v == EOT) valid();
        if (v == ACK) {
            if (keep(fp, f, len) != 0) {
                giveup(port);
                return 4;
            }
            blkn++;
            errn = eots = 0;
            v24putc(port, ACK);
        } else if (v == dupblk) {
            errn = 0;
            v24putc(port, ACK);
            if (blkn == 1) v24putc(port, 'C');   // block 0 again: our ACK was lost
        } else if (v == EOT) {
            // Taken at once when the file is whole; else only when repeated,
            // and then the file is short.
            if (f->size < 0 || f->done >= f->size) return 0;
            if (++eots >= 2) return giveup(port);
            v24putc(port, NAK);
        } else if (v == CAN) {
            return 2;
        } else {
            if (++errn >= tries) return giveup(port);
            v24drain(port, 1, stop);
            v24putc(port, blkn == 1 && v == 0 ? (unsigned char)'C' : (unsigned char)NAK);
        }
        tell(h, f, errn);
        if (asked(h)) return giveup(port);
    }
}

}  // namespace

int v24sendymodem(int port, const char* const* names, int n, int blk1k, const bhooks* h) {
    yport = port;
    yhooks = h;
    gone = false;
    v24fmt saved = v24to8n1(port);
    bfile f;
    std::memset(&f, 0, sizeof f);
    f.count = n;
    int r = 0;
    for (int i = 0; i < n && r == 0; i++) {
        f.index = i + 1;
        r = sendfile(port, names[i], blk1k, &f, h);
    }
    if (r == 0) {
        int crc = 1;
        r = request(port, &crc, &f, h);
        if (!r) r = header(port, crc, nullptr, h);
    }
    v24putfmt(port, &saved);
    return r;
}

int v24rcvymodem(int port, const bhooks* h) {
    yport = port;
    yhooks = h;
    gone = false;
    v24fmt saved = v24to8n1(port);
    bfile f;
    std::memset(&f, 0, sizeof f);
    int r = 0, errn = 0, len = 0;
    heard = false;
    for (int index = 1; r == 0;) {
        // Block 0, asked for with 'C' (YMODEM is CRC-16 only).
        v24qclear(port);
        v24putc(port, 'C');
        int v = getblock(port, 0, &len, 1, h, blkwait());
        if (v == aborted) {
            r = giveup(port);
            break;
        }
        if (v == CAN) {
            r = 2;
            break;
        }
        if (v == EOT) {   // the sender missed our ACK to its last EOT
            v24putc(port, ACK);
            continue;
        }
        if (v != ACK && tooquiet()) {
            giveup(port);
            r = gone ? 5 : 6;
            break;
        }
        if (v != ACK) {
            tell(h, &f, ++errn);
            if (errn >= tries) r = giveup(port);
            else if (v != 0) v24drain(port, 1, stop);
            continue;
        }
        errn = 0;
        valid();
        if (announce(&f, len, index)) {
            v24putc(port, ACK);
            break;
        }
        long long resume = 0;
        FILE* fp = h->open(&f, &resume);   // null: skipped, the data is read and dropped
        // A question to the user may have outlasted the sender's patience:
        // the block 0s it sent again meanwhile are no answer to anything.
        if (!v24qempty(port)) v24drain(port, 2, stop);
        v24putc(port, ACK);
        tell(h, &f, 0);
        r = rcvdata(port, fp, &f, h);
        if (fp && h->close(fp, &f, r == 0) != 0 && r == 0) {
            giveup(port);
            r = 4;
        }
        // The EOT is acknowledged once the file is in place, so that a file
        // that cannot be kept fails at both ends.
        if (r == 0) v24putc(port, ACK);
        index++;
    }
    v24putfmt(port, &saved);
    return r;
}

}  // namespace rq5
