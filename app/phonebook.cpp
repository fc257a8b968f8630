// phonebook.cpp - the dialing directory: its file KOLVANT.NUM and the
// directory window.
//
// The file has one line per entry: the name in its first 30 characters,
// the number after them, CR LF at the end. It is read line by line, so a
// name may begin with blanks on any line and a number may have the full 30
// characters the dialog takes. It is written to a new file that replaces
// the old one only once it is complete.
//
// Nothing of the file is lost by a save: the lines after the table's 20
// entries, or from the first line that gives no entry on, are kept as
// they stand and written back after the table. ^Z ends the text, as on
// DOS. A file that is there but cannot be read is never written over.
#include <cstdio>
#include <cstring>
#include <string>

#include "kolvant.h"

namespace {

const char* const numfile = "KOLVANT.NUM";
const char* const newfile = "KOLVANT.$$$";   // the new directory while it is written
const int rows = 15;                         // list rows in the window

int top;      // the entry on the first list row: the list scrolls past 15
std::string rest;    // the file's text after what the table took, as it stood
int restlines;       // the lines in it that hold some text
bool unread;         // the file is there but could not be read
bool told;           // the user has heard of the rest

inline bool white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte reader under pbload: the file in blocks, -1 at its end or at
// ^Z. The bytes of the line being read are kept as they came.
struct reader {
    FILE* f;
    unsigned char buf[512];
    int pos, len;
    bool end;
    std::string line;
};

int nextc(reader& r) {
    if (r.end) return -1;
    if (r.pos == r.len) {
        r.len = (int)pc_fread(r.buf, 1, sizeof r.buf, r.f);
        r.pos = 0;
        if (r.len <= 0) {
            r.len = 0;
            r.end = true;
            return -1;
        }
    }
    int c = r.buf[r.pos++];
    if (c == 0x1A) {
        r.end = true;
        return -1;
    }
    r.line += (char)c;
    return c;
}

// One line into `e`: its first 30 characters are the name, the characters
// after them less all white space are the number (the first 30 of them).
// Returns 0 at the end of the file, 1 for a line with some text, 2 for a
// blank line. The line end (LF, CR LF) is not part of the line.
int readline(reader& r, pbentry& e) {
    int col = 0, len = 0, c;
    bool text = false;
    std::memset(&e, 0, sizeof e);
    r.line.clear();
    while ((c = nextc(r)) >= 0 && c != '\n') {
        if (col < 30) e.name[col] = (char)c;
        else if (!white(c) && len < 30) e.number[len++] = (char)c;
        if (!white(c)) text = true;
        col++;
    }
    if (c < 0 && col == 0) return 0;
    if (col > 0 && col <= 30 && e.name[col - 1] == '\r') e.name[col - 1] = 0;
    return text ? 1 : 2;
}

void bar(int i, int attr) { fieldattr(w->ulc + 4, w->ulr + 4 + i - top, 66, attr); }

// Moves the selection from `from` to `to`, scrolling when `to` is off the list.
void movebar(int from, int to) {
    if (to < top || to >= top + rows) {
        shownums(to);
        return;
    }
    bar(from, wtext);
    bar(to, whi);
}

// Reads a field at (col, row) of the window in the highlight colour.
int field(char* buf, int col, int row) {
    fieldattr(col, row, 30, whi);
    cursor(col, row);
    int r = getline(buf, 30, 0);
    fieldattr(col, row, 30, wtext);
    return r;
}

// A key as getkey gives it, read waiting.
int waitkey() {
    int c = dosgetc();
    return c ? c : 255 + dosgetc();
}

// Ins: a new entry at the end of the list.
bool newentry(int i) {
    int c0 = w->ulc, row = w->ulr + 4 + nc;
    pbentry& e = pb[nc];
    bar(i, wtext);
    if (field(e.name, c0 + 5, row) <= 0) {
        cursor(0, 25);
        fieldstra(c0 + 5, row, 30, wtext, "");
        bar(i, whi);
        return false;
    }
    int r = field(e.number, c0 + 39, row);
    cursor(0, 25);
    int k = 0;
    if (r > 0) {
        for (int j = 0; e.number[j]; j++)
            if (!white((unsigned char)e.number[j])) e.number[k++] = e.number[j];
        e.number[k] = 0;
    }
    // A number of blanks only would leave a line without a number, where
    // reading the file stops; a line end in the name would split its line.
    if (k == 0) {
        fieldstra(c0 + 5, row, 64, wtext, "");
        bar(i, whi);
        return false;
    }
    for (char* p = e.name; *p; p++)
        if (*p == '\n' || *p == '\r') *p = ' ';
    bar(nc, whi);
    return true;
}

// Del: the entries after i move up.
void clearentry(int* i) {
    for (int j = *i; j < nc - 1; j++) pb[j] = pb[j + 1];
    nc--;
    if (*i >= nc && *i > 0) (*i)--;
    shownums(*i);
}

// The save question over the list; CR writes the file. Returns when
// answered, and after a failed save once the user has read why.
void savequestion() {
    int c0 = w->ulc, r0 = w->ulr;
    frame(c0 + 12, r0 + 9, 7, 50, wframe, 1);
    for (int r = r0 + 10; r <= r0 + 14; r += 2) fieldstra(c0 + 13, r, 48, wtext, "");
    fieldstra(c0 + 13, r0 + 11, 48, wtext, "     Save changes on disk?  ");
    fieldstra(c0 + 13, r0 + 13, 48, wtext, "              [CR] = Yes, [Esc] = No");
    int k;
    while ((k = waitkey()) != K_ENTER && k != K_ESC) {
    }
    if (k == K_ESC) return;
    int r = pbsave();
    if (r == 0) return;
    fieldstra(c0 + 13, r0 + 11, 48, wtext,
              r == -2 ? "  Not saved: KOLVANT.NUM could not be read" : "  Not saved: KOLVANT.NUM is kept as it was");
    fieldstra(c0 + 13, r0 + 13, 48, wtext, "              [Esc]");
    while (waitkey() != K_ESC) {
    }
}

}  // namespace

void pbload() {
    nc = 0;
    rest.clear();
    restlines = 0;
    told = false;
    // Looked at first: a pipe of that name would hold the start.
    int kind = pc_ftype(numfile);
    unread = kind >= 2;
    FILE* f = kind == 1 ? pc_fopen(numfile, "rb") : nullptr;
    if (!f) {
        unread = unread || kind == 1;
        return;
    }
    reader r{f, {}, 0, 0, false, {}};
    pbentry e;
    int got;
    while ((got = readline(r, e)) != 0) {
        if (got == 2) continue;
        if (!e.number[0] || nc == 20) {   // the rest, from this line on
            while (nextc(r) >= 0) {
            }
            rest = r.line;
            break;
        }
        pb[nc++] = e;
    }
    if (std::ferror(f)) unread = true;
    pc_fclose(f);
    bool text = false;
    for (size_t i = 0; i < rest.size(); i++) {
        if (!white((unsigned char)rest[i])) text = true;
        if (text && (rest[i] == '\n' || i + 1 == rest.size())) {
            restlines++;
            text = false;
        }
    }
    if (!restlines) rest.clear();   // blank lines only, as between entries
}

const char* pbnotice() {
    static char t[120];
    if (told || (!unread && !restlines)) return nullptr;
    told = true;
    if (unread)
        std::snprintf(t, sizeof t, "KOLVANT.NUM could not be read: the directory will not be saved over it");
    else
        std::snprintf(t, sizeof t, "KOLVANT.NUM: %d more line%s than the directory shows, kept in the file",
                      restlines, restlines == 1 ? "" : "s");
    return t;
}

int pbsave() {
    if (unread) return -2;
    FILE* f = pc_fopen(newfile, "wb");
    if (!f) return -1;
    bool ok = true;
    for (int i = 0; i < nc && ok; i++) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%-30s%s\r\n", pb[i].name, pb[i].number);
        ok = pc_fwrite(line, 1, n, f) == (size_t)n;
    }
    if (ok && !rest.empty()) ok = pc_fwrite(rest.data(), 1, rest.size(), f) == rest.size();
    if (pc_fclose(f) != 0) ok = false;
    if (ok && pc_rename(newfile, numfile) == 0) return 0;
    pc_remove(newfile);
    return -1;
}

void shownums(int l) {
    if (l < top) top = l;
    if (l >= top + rows) top = l - rows + 1;
    if (top > nc - rows) top = nc - rows;
    if (top < 0) top = 0;
    int c0 = w->ulc, r0 = w->ulr;
    for (int r = 0; r < rows; r++) {
        int i = top + r;
        fieldstra(c0 + 4, r0 + 4 + r, 66, wtext, "");
        if (i < nc) {
            fieldstra(c0 + 5, r0 + 4 + r, 30, wtext, pb[i].name);
            fieldstra(c0 + 39, r0 + 4 + r, 30, wtext, pb[i].number);
        }
    }
    // Arrows beside the list when entries lie above or below it.
    scrca(c0 + 71, r0 + 4, wtext, top > 0 ? 0x18 : ' ');
    scrca(c0 + 71, r0 + 3 + rows, wtext, top + rows < nc ? 0x19 : ' ');
    bar(l, whi);
}

int phonebook(char* name, char* number) {
    makewnd(w, 3, 2, 21, 74, " Dialing Directory ", wframe, wtext);
    scrstr(w->ulc + 5, w->ulr + 2, "[CR] = Dial, [Ins] = New, [Del] = Clear");
    int i = 0;
    bool upd = false;
    top = 0;
    shownums(0);
    int k;
    for (;;) {
        k = getkey();
        if (k == K_ENTER || k == K_ESC) break;
        switch (k) {
        case 0:
            showtime();
            idle(18);
            break;
        case K_UP:
            if (i > 0) movebar(i, i - 1), i--;
            break;
        case K_DOWN:
            if (i < nc - 1) movebar(i, i + 1), i++;
            break;
        case K_HOME:
        case K_PGUP:
            if (i > 0) {
                bar(i, wtext);
                i = 0;
                shownums(0);
            }
            break;
        case K_END:
        case K_PGDN:
            if (i < nc - 1) {
                bar(i, wtext);
                i = nc - 1;
                shownums(i);
            }
            break;
        case K_INS:
            if (nc < rows && newentry(i)) {
                i = nc++;
                upd = true;
            }
            break;
        case K_DEL:
            if (nc > 0) {
                clearentry(&i);
                upd = true;
            }
            break;
        }
    }
    if (upd) savequestion();
    delwnd(w);
    if (k != K_ENTER || nc == 0) return 0;
    std::strcpy(name, pb[i].name);
    std::strcpy(number, pb[i].number);
    return 1;
}
