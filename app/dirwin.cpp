// dirwin.cpp - the directory window, changing directory and drive.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

const int slotw = 29;     // room of one entry: the right one ends at the frame
const int namew = 12;     // room of its name

// A name longer than its room keeps its start and its end, the extension
// whole when it is short: "verylongname.txt" becomes "verylon~.txt".
void shortname(const char* name, char* out) {
    int len = (int)std::strlen(name);
    if (len <= namew) {
        std::memcpy(out, name, len + 1);
        return;
    }
    const char* dot = std::strrchr(name + 1, '.');
    int tail = dot && name + len - dot <= 6 ? (int)(name + len - dot) : 5;
    int head = namew - 1 - tail;
    std::memcpy(out, name, head);
    out[head] = '~';
    std::memcpy(out + head + 1, name + len - tail, tail + 1);
}

// One entry, padded to its room so that a longer one before it leaves
// nothing behind. A size too long for the room is given in larger units.
void entrytext(const fid* f, char* out) {
    char name[namew + 1];
    shortname(f->fname, name);
    if (f->fattr & 0x10) {
        std::snprintf(out, slotw + 1, "%-12s   <DIR>    ", name);
    } else {
        static const char* const units[] = {"Byte", "KByte", "MByte", "GByte", "TByte", "PByte"};
        long long n = f->fsize;
        int u = 0;
        while (std::snprintf(nullptr, 0, "%-12s %6lld %s", name, n, units[u]) > slotw && u < 5) {
            n /= 1024;
            u++;
        }
        std::snprintf(out, slotw + 1, "%-12s %6lld %s", name, n, units[u]);
    }
    int l = (int)std::strlen(out);
    std::memset(out + l, ' ', slotw - l);
    out[slotw] = 0;
}

// The window title: the current directory, a separator unless it ends in
// one, the mask, a blank on each side; a path too long for the frame keeps
// its end.
void maketitle(const char* mask, char* p, int len) {
    char dir[4096];
    if (pc_getcwd(0, dir, sizeof dir) != 0) std::strcpy(dir, "?");
    size_t n = std::strlen(dir);
    char path[4096 + 16];
    std::snprintf(path, sizeof path, "%s%s%s", dir, n && dir[n - 1] == '/' ? "" : "/", mask);
    trims(path, 66);
    size_t l = std::strlen(path);
    if (l > (size_t)len - 3) l = (size_t)len - 3;
    p[0] = ' ';
    std::memcpy(p + 1, path, l);
    std::strcpy(p + 1 + l, " ");
}

}  // namespace

void showdir() {
    int cx, cy;
    wherexy(&cx, &cy);
    char m[13];
    makewnd(w, 5, 10, 7, 38, "", wframe, wtext);
    scrstr(w->ulc + 5, w->ulr + 2, "Show Directory");
    scrstr(w->ulc + 5, w->ulr + 4, "Mask:");
    fieldattr(w->ulc + 12, w->ulr + 4, 12, whi);
    cursor(w->ulc + 12, w->ulr + 4);
    int res = getline(m, 12, 1);
    delwnd(w);
    if (res == -1) {
        cursor(cx, cy);
        return;
    }
    if (res == 0) std::strcpy(m, "*.*");
    cursor(0, 25);

    char p[81];
    maketitle(m, p, sizeof p);
    makewnd(w, 5, 5, 16, 70, p, wframe, wtext);
    long long size;
    int n = getfiles(m, &size);
    long long fspace = freespace(0);
    if (fspace < 0) fspace = 0;
    char s[81];
    std::snprintf(s, sizeof s, "%d Files use %lld Bytes; %lld Bytes free on %c:", n, size, fspace,
                  'A' + pc_getdisk());
    s[w->width - 2 - 4] = 0;   // inside the frame
    scrstr(w->ulc + 5, w->ulr + 2, s);

    direntry* de = firstentry;
    showentries(de);
    for (;;) {
        int c = getkey();
        if (!c) {
            idle(18);
            continue;
        }
        if (c == K_ESC) break;
        if (n <= 20) continue;
        switch (c) {
        case K_HOME:
            if (!de->prev) continue;
            de = firstentry;
            break;
        case K_UP:
            if (!de->prev) continue;
            de = de->prev;
            if (de->prev) de = de->prev;
            break;
        case K_PGUP:
            if (!de->prev) continue;
            for (int i = 0; i < 20 && de->prev; i++) de = de->prev;
            break;
        case K_END:
            de = lastentry;
            for (int i = 0; i < 19 && de->prev; i++) de = de->prev;
            break;
        case K_DOWN:
            if (!de->next) continue;
            de = de->next;
            if (de->next) de = de->next;
            break;
        case K_PGDN:
            if (!de->next) continue;
            for (int i = 0; i < 20 && de->next; i++) de = de->next;
            break;
        default: continue;
        }
        showentries(de);
    }
    delwnd(w);
    delentries();
    cursor(cx, cy);
}

void showentries(direntry* de) {
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 2; j++) {
            if (de) {
                showfile(de, i + 3, j * 35 + 4);
                de = de->next;
            } else {
                fieldstra(w->ulc + j * 35 + 5, w->ulr + i + 4, slotw, wtext, "");
            }
        }
}

void showfile(direntry* de, int row, int col) {
    char s[slotw + 1];
    entrytext(&de->f, s);
    scrstr(w->ulc + col + 1, w->ulr + row + 1, s);
}

void ch_dir() {
    char newdir[fnamemax];
    if (getfname("New Subdirectory:", newdir) <= 0) return;
    if (pc_chdir(newdir) != 0) errmsg(4);
}

void ch_drive() {
    int cx, cy;
    wherexy(&cx, &cy);
    makewnd(w, 25, 10, 5, 30, "", wframe, wtext);
    scrstr(w->ulc + 6, w->ulr + 2, "New diskdrive:");
    fieldattr(w->ulc + 22, w->ulr + 2, 1, whi);
    cursor(w->ulc + 22, w->ulr + 2);
    char d[2];
    int res = getline(d, 1, 1);
    delwnd(w);
    cursor(cx, cy);
    // A letter that names no drive changes nothing without a word; a drive
    // whose directory is not there says so.
    if (res == 1 && pc_setdisk(d[0] - 'A') == -2) {
        char t[60];
        std::snprintf(t, sizeof t, "Drive %c: RQ5TERM_DRIVE_%c names no directory", d[0], d[0]);
        errbox(t);
    }
}
