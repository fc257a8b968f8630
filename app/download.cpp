// download.cpp - the download dialog.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

int ymodem1k;   // the first block came with 1024 bytes
long size;      // bytes shown after "Receive:"

// The batch protocols, after the menu's own entries: their key, row,
// name, engine and whether they can resume a file.
int ymrecv(const bhooks* h) { return v24rcvymodem(port, h); }
const struct {
    int key;
    const char *row, *name;
    brecvfn run;
    int resume;
} batches[] = {
    {'3', "   3   -  Ymodem batch", "Ymodem batch", ymrecv, 0},
    {'4', "   4   -  Zmodem", "Zmodem", zmrecv, 1},
};
const int nbatch = sizeof batches / sizeof *batches;

// The menu of the Alt-R variant: '1', '2', a batch protocol's key or Esc.
int protocol() {
    static const char* const rows[] = {"-- Download --", "", "Protocol:", "   1   -  Xmodem/Ymodem CRC",
                                       "   2   -  Xmodem/Ymodem Sum of Digits"};
    const int n = sizeof rows / sizeof *rows;
    makewnd(w, 2, 2, n + nbatch + 5, 50, "", wframe, wtext);
    for (int i = 0; i < n; i++) scrstr(w->ulc + 5, w->ulr + 2 + i, rows[i]);
    char keys[8 + nbatch] = "12";
    for (int i = 0; i < nbatch; i++) {
        scrstr(w->ulc + 5, w->ulr + 2 + n + i, batches[i].row);
        keys[2 + i] = (char)batches[i].key;
    }
    scrstr(w->ulc + 5, w->ulr + 2 + n + nbatch, "[Esc]  -  Abort");
    int k = getchoice(keys);
    delwnd(w);
    return k;
}

// 1 when the user agreed to overwrite the existing file; a name that is a
// link says where it points (link), and the link is what is replaced.
int overwrite(const char* link) {
    makewnd(w, 15, 8, 8, 50, "", wframe, wtext);
    scrstr(w->ulc + 6, w->ulr + 2, "File already exist!");
    if (link) {
        scrstr(w->ulc + 6, w->ulr + 3, "is a link to");
        scrname(w->ulc + 19, w->ulr + 3, link, 27);
    }
    scrstr(w->ulc + 6, w->ulr + 4, link ? "[CR]  -  Replace Link" : "[CR]  -  Overwrite File");
    scrstr(w->ulc + 6, w->ulr + 5, "[Esc] -  Abort");
    int k = getchoice("\r");
    delwnd(w);
    return k == K_ENTER;
}

}  // namespace

void download(int rq5) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    char fname[fnamemax] = "";
    int proto = '2';
    if (rq5) {
        getfname("Transfer Param from RQ5 to PC. Enter (Path and) Filename!", fname);
    } else {
        proto = protocol();
        if (proto == K_ESC) {
            cursor(cx, cy);
            return;
        }
        for (const auto& b : batches) {
            if (proto == b.key) {
                cursor(cx, cy);
                batchdownload(b.name, b.resume, b.run);
                return;
            }
        }
        getfname("Enter Filename and Path to Download", fname);
    }
    // Looked at, not opened: the open of a pipe would wait for a writer.
    dltarget tg{};
    int kind = fname[0] ? dlcheck(fname, &tg) : TG_NEW;
    bool replace = kind == TG_FILE || kind == TG_LINK;
    if (!fname[0] || (replace && !overwrite(kind == TG_LINK ? tg.to : nullptr))) {
        cursor(cx, cy);
        return;
    }

    int crcopt = proto == '1';
    makewnd(w, 10, 5, 12, 40, " Download ", wframe, wtext);
    const struct {
        int row;
        const char *label, *value;
    } fields[] = {
        {2, "Filename:", ""}, {3, "Protocol:", crcopt ? "Xmodem CRC" : "Xmodem Sum of Digits"},
        {4, "Receive:", "0 Byte"}, {5, "Block No.:", "0"},
        {6, "Error:", "0"},
    };
    for (const auto& r : fields) {
        scrstr(w->ulc + 3, w->ulr + r.row, r.label);
        scrstr(w->ulc + 16, w->ulr + r.row, r.value);
    }
    scrname(w->ulc + 16, w->ulr + 2, fname, 20);
    scrstr(w->ulc + 3, w->ulr + 9, "[Esc] Abort Transfer");

    // The old file stays as it was until the new one is whole.
    // A name that can take no file is told as what it is, before the
    // sender is asked for anything.
    const char* refused = kind == TG_REFUSED ? tg.says : nullptr;
    tim_ began;
    timer(1, &began);
    int res = refused ? 4 : v24rcvxmodem(port, fname, crcopt, xmdabort, dnlstat);
    if (res == 2) scrstr(w->ulc + 3, w->ulr + 8, ">> Abort Transfer <<");
    if (res == 5) scrstr(w->ulc + 3, w->ulr + 8, ">> Line gone: no device <<");
    if (res == 4) scrstr(w->ulc + 3, w->ulr + 8, refused ? refused : ">> Write Error / Disk full <<");
    pc_bell();
    if (res != 0) {
        waitesc();
    } else {
        // where the file went: its directory, as the system names it
        char dir[1024];
        if (pc_fdir(fname, dir, sizeof dir) == 0) {
            scrstr(w->ulc + 3, w->ulr + 7, "Directory:");
            scrname(w->ulc + 16, w->ulr + 7, dir, 22);
        }
        long long got = pc_fsize(fname);
        xmdone(&began, got > 0 ? got : 0);
    }
    delwnd(w);
    cursor(cx, cy);
}

void dnlstat(int crc, int blksize, int blkn, int errn) {
    scrstr(w->ulc + 16, w->ulr + 3, blksize == 1024 ? "Y" : "X");
    // As wide as "Sum of Digits", so that nothing of it stays behind.
    scrstr(w->ulc + 23, w->ulr + 3, crc ? "CRC          " : "Sum of Digits");
    scrnum(w->ulc + 16, w->ulr + 6, errn, 3);
    bool tail = false;   // the 128-byte blocks after the kilobytes
    if (blkn <= 2) {
        ymodem1k = blksize == 1024;
        size = blksize;
    } else {
        tail = ymodem1k && blksize != 1024;
        if (errn == 0) size += blksize;
    }
    if (!tail) scrnum(w->ulc + 16, w->ulr + 5, blkn - 1, 0);
    scrstr(scrnum(w->ulc + 16, w->ulr + 4, size, 0), w->ulr + 4, " Byte  ");
    showtime();
}
