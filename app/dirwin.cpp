// dirwin.cpp - the directory window, changing directory and drive.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

const int slotw = 29;     // room of one entry: the right one ends at the frame
const int namew = 12;     // room of its name

// A name longer than its room keeps its start and its end, the extension
// whole when it is short: "verylongname.txt" becomes "verylon~.txt". The
// count of its cells (namew at most; one less where half a wide character
// would be cut).
int shortname(const char* name, namecell* out) {
    namecell c[namecellmax];
    int len = namecells(name, c, namecellmax);
    if (len <= namew) {
        std::memcpy(out, c, len * sizeof *c);
        return len;
    }
    int dot = -1;
    for (int i = len - 1; i > 0 && dot < 0; i--)
        if (c[i].u == 0 && c[i].c == '.') dot = i;
    int tail = dot > 0 && len - dot <= 6 ? len - dot : 5;
    if (c[len - tail].u == pc_uniright) tail--;
    int head = namew - 1 - tail;
    if (c[head].u == pc_uniright) head--;   // not half a wide character
    std::memcpy(out, c, head * sizeof *c);
    out[head] = {0, 0, '~'};
    std::memcpy(out + head + 1, c + len - tail, tail * sizeof *c);
    return head + 1 + tail;
}

// One entry, padded to its room so that a longer one before it leaves
// nothing behind (name: its cells, n of them, to lay over its room). A
// size too long for the room is given in larger units.
void entrytext(const fid* f, char* out, namecell* name, int* n) {
    *n = shortname(f->fname, name);
    char cp[namew + 1];
    namecp(name, *n, cp);
    if (f->fattr & 0x10) {
        std::snprintf(out, slotw + 1, "%-12s   <DIR>    ", cp);
    } else {
        static const char* const units[] = {"Byte", "KByte", "MByte", "GByte", "TByte", "PByte"};
        long long n = f->fsize;
        int u = 0;
        while (std::snprintf(nullptr, 0, "%-12s %6lld %s", cp, n, units[u]) > slotw && u < 5) {
            n /= 1024;
            u++;
        }
        std::snprintf(out, slotw + 1, "%-12s %6lld %s", cp, n, units[u]);
    }
    int l = (int)std::strlen(out);
    std::memset(out + l, ' ', slotw - l);
    out[slotw] = 0;
}

// The window title: the current directory, a separator unless it ends in
// one, the mask, a blank on each side; a path too long for the frame keeps
// its end. p gets its look-alikes, path its cells (*n of them).
void maketitle(const char* mask, char* p, namecell* path, int* n) {
    char dir[4096];
    if (pc_getcwd(0, dir, sizeof dir) != 0) std::strcpy(dir, "?");
    size_t l = std::strlen(dir);
    char full[4096 + fnamemax + 1];
    std::snprintf(full, sizeof full, "%s%s%s", dir, l && dir[l - 1] == '/' ? "" : "/", mask);
    *n = namefit(path, namecells(full, path, namecellmax), 66);
    p[0] = ' ';
    namecp(path, *n, p + 1);
    std::strcpy(p + 1 + *n, " ");
}

}  // namespace

void showdir() {
    int cx, cy;
    wherexy(&cx, &cy);
    char m[fnamemax];
    makewnd(w, 5, 10, 7, 38, "", wframe, wtext);
    scrstr(w->ulc + 5, w->ulr + 2, "Show Directory");
    scrstr(w->ulc + 5, w->ulr + 4, "Mask:");
    fieldattr(w->ulc + 12, w->ulr + 4, 12, whi);
    cursor(w->ulc + 12, w->ulr + 4);
    int res = getname(m, 12, 1);
    delwnd(w);
    if (res == -1) {
        cursor(cx, cy);
        return;
    }
    if (res == 0) std::strcpy(m, "*.*");
    cursor(0, 25);

    char p[81];
    namecell path[namecellmax];
    int pn;
    maketitle(m, p, path, &pn);
    makewnd(w, 5, 5, 16, 70, p, wframe, wtext);
    scrcells(w->ulc + 2 + (w->width - 2 - (pn + 2)) / 2, w->ulr, path, pn);   // where makewnd put it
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
    namecell name[namew];
    int n;
    entrytext(&de->f, s, name, &n);
    scrstr(w->ulc + col + 1, w->ulr + row + 1, s);
    scrcells(w->ulc + col + 1, w->ulr + row + 1, name, n);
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
