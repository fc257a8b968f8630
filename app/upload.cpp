// upload.cpp - the upload dialog, the ASCII send and the transfers' abort poll.
#include <cstdio>
#include <cstdlib>

#include "kolvant.h"

namespace {

int ymodem1k;   // the block size of the first block was 1024

// The batch protocols, after the menu's own entries.
int ymsend(const char* const* names, int n, const bhooks* h) { return v24sendymodem(port, names, n, 1, h); }
const struct {
    int key;
    const char *row, *name;
    bsendfn run;
} batches[] = {
    {'4', "   4   -  Ymodem batch", "Ymodem batch", ymsend},
    {'5', "   5   -  Zmodem", "Zmodem", zmsend},
};
const int nbatch = sizeof batches / sizeof *batches;

// The menu of the Alt-S variant: '1', '2', '3', a batch protocol's key or Esc.
int protocol() {
    static const char* const rows[] = {"-- Upload --", "", "Protocol:", "   1   -  Xmodem",
                                       "   2   -  Ymodem", "   3   -  Ascii"};
    const int n = sizeof rows / sizeof *rows;
    makewnd(w, 2, 2, n + nbatch + 5, 37, "", wframe, wtext);
    for (int i = 0; i < n; i++) scrstr(w->ulc + 5, w->ulr + 2 + i, rows[i]);
    char keys[8 + nbatch] = "123";
    for (int i = 0; i < nbatch; i++) {
        scrstr(w->ulc + 5, w->ulr + 2 + n + i, batches[i].row);
        keys[3 + i] = (char)batches[i].key;
    }
    scrstr(w->ulc + 5, w->ulr + 2 + n + nbatch, "[Esc]  -  Abort");
    int k = getchoice(keys);
    delwnd(w);
    return k;
}

// The pause after a line feed in ticks: -1 when the user left with Esc.
int askdelay() {
    makewnd(w, 10, 5, 9, 30, " Send Ascii ", wframe, wtext);
    scrstr(w->ulc + 4, w->ulr + 2, "Delay after ");
    scrstr(w->ulc + 4, w->ulr + 3, "line in Timer Tics");
    scrstr(w->ulc + 4, w->ulr + 4, "(1 Tic = 1/18 Sek.):");
    fieldattr(w->ulc + 13, w->ulr + 6, 4, whi);
    cursor(w->ulc + 13, w->ulr + 6);
    char buf[5];
    int n = getline(buf, 4, 1);
    delwnd(w);
    if (n < 0) return -1;
    // A negative entry would pause for most of an hour after every line.
    long d = std::strtol(buf, nullptr, 10);
    return d > 0 ? (int)d : 0;
}

// The pause after a line feed. Keys are taken meanwhile, so that a waiting
// key does not keep the sleep from sleeping; 1 when Esc ended it.
int linepause(int delay) {
    tim_ t;
    timer(1, &t);
    for (;;) {
        timer(0, &t);
        if (t.tics >= delay) return 0;
        if (pc_stopped()) return 1;
        int k = getkey();
        if (k == K_ESC) return 1;
        if (k == 0) idle(delay - t.tics);
    }
}

}  // namespace

int getchoice(const char* keys) {
    for (;;) {
        if (pc_stopped()) return K_ESC;
        int k = getkey();
        if (k == K_ESC) return k;
        for (const char* p = keys; *p; p++)
            if (k == *p) return k;
        showtime();
        if (k == 0) idle(18);
    }
}

void waitesc() {
    // After a stop signal the keyboard has an Esc ready for ever.
    while (kbhit() && !pc_stopped()) getkey();
    scrstr(w->ulc + 3, w->ulr + 9, "... [Esc] ...          ");
    for (;;) {
        int k = getkey();   // also sends what the transfer left to be sent
        if (k == K_ESC || pc_stopped()) return;
        if (k == 0) {
            showtime();
            idle(18);
        }
    }
}

void anykey() {
    while (kbhit() && !pc_stopped()) getkey();
    for (;;) {
        int k = getkey();   // also sends what the transfer left to be sent
        if (k != 0 || pc_stopped()) return;
        showtime();
        idle(18);
    }
}

void xmdone(const tim_* since, long long bytes) {
    tim_ t = *since;
    timer(0, &t);
    long long secs = (long long)t.tics * 10 / 182;
    long long rate = t.tics > 0 ? bytes * 182 / ((long long)t.tics * 10) : bytes;
    char s[48];
    std::snprintf(s, sizeof s, ">> Complete %lld:%02lld, %lld B/s <<", secs / 60, secs % 60, rate);
    scrstr(w->ulc + 3, w->ulr + 8, s);
    scrstr(w->ulc + 3, w->ulr + 9, "[any key] Close        ");
    anykey();
}

void upload(int rq5) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    char fname[fnamemax];
    int proto = '1';
    if (rq5) {
        if (getfname("Transfer Param from PC to RQ5. Enter (Path and) Filename!", fname) <= 0) {
            cursor(cx, cy);
            return;
        }
    } else {
        proto = protocol();
        for (const auto& b : batches) {
            if (proto == b.key) {
                cursor(cx, cy);
                batchupload(b.name, b.run);
                return;
            }
        }
        if (proto == K_ESC || getfname("Enter Filename and Path to Upload", fname) <= 0) {
            cursor(cx, cy);
            return;
        }
    }
    FILE* f = pc_fopen(fname, "r");
    if (!f) {
        // a pipe or a device is refused, unopened: its reads would wait
        if (pc_ftype(fname) == 3) errbox("Upload: not a regular file");
        else errmsg(5);
        cursor(cx, cy);
        return;
    }
    pc_fclose(f);
    long long fsize = pc_fsize(fname);
    if (fsize < 0) fsize = 0;

    if (proto == '3') {
        int delay = askdelay();
        cursor(cx, cy);
        if (delay >= 0) sendascii(fname, delay);
        return;
    }

    int ymodem = proto == '2';
    makewnd(w, 10, 5, 12, 40, " File upload ", wframe, wtext);
    char size[64];
    std::snprintf(size, sizeof size, "%lld KB / %lld Blocks", fsize / 1024,
                  fsize / (ymodem ? 1024 : 128));
    const struct {
        int row;
        const char *label, *value;
    } fields[] = {
        {2, "Filename:", ""}, {3, "Protocol:", ymodem ? "Ymodem" : "Xmodem"},
        {4, "Size:", size},      {5, "Block No.:", "0"},
        {6, "Error:", "0"},
    };
    for (const auto& r : fields) {
        scrstr(w->ulc + 3, w->ulr + r.row, r.label);
        scrstr(w->ulc + 16, w->ulr + r.row, r.value);
    }
    scrname(w->ulc + 16, w->ulr + 2, fname, 20);
    scrstr(w->ulc + 3, w->ulr + 9, "[Esc] Abort Transfer");

    tim_ began;
    timer(1, &began);
    int res = v24sendxmodem(port, fname, ymodem, xmdabort, uplstat);
    static const char* const msgs[] = {"", ">> File not found <<", ">> Transfer aborted <<",
                                       ">> EOF not accepted <<", "", ">> Line gone: no device <<"};
    if (res > 0 && res < 6) scrstr(w->ulc + 3, w->ulr + 8, msgs[res]);
    pc_bell();
    if (res != 0) waitesc();
    else xmdone(&began, fsize);
    delwnd(w);
    cursor(cx, cy);
}

void sendascii(const char* fname, int delay) {
    FILE* f = pc_fopen(fname, "rb");
    if (!f) {
        errmsg(5);
        return;
    }
    unsigned char buf[512];
    size_t n;
    bool stop = false;
    while (!stop && (n = pc_fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n && !stop; i++) {
            v24putc(port, buf[i]);
            if (echo) {
                int c = buf[i];
                writec(&c, csend);
            }
            if (buf[i] == 10 && delay > 0) stop = linepause(delay);
            while (v24qsize(port)) showrecv();
            if (!stop) stop = xmdabort();
        }
    }
    pc_fclose(f);
}

void uplstat(int crc, int blksize, int blkn, int errn) {
    scrstr(w->ulc + 16, w->ulr + 3, blksize == 1024 ? "Y" : "X");
    // As wide as "Sum of Digits", so that nothing of it stays behind.
    scrstr(w->ulc + 23, w->ulr + 3, crc ? "CRC          " : "Sum of Digits");
    scrnum(w->ulc + 16, w->ulr + 6, errn, 3);
    if (blkn == 1)
        ymodem1k = blksize == 1024;
    else if (ymodem1k && blksize != 1024)
        return;
    scrnum(w->ulc + 16, w->ulr + 5, blkn - 1, 0);
    showtime();
}

// Esc stops a transfer; so does a stop signal, which then ends the program.
int xmdabort() { return getkey() == K_ESC || pc_stopped(); }
