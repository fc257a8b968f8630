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
// DOS; it and what follows it are kept too. A line the user did not change
// is written back byte for byte (its blanks and tabs, its line end), and
// so are the blank lines between; a new or changed entry gets the line end
// of the file's first line. A file that is there but cannot be read is
// never written over.
#include <cstdio>
#include <cstring>
#include <string>

#include "kolvant.h"

namespace {

const char* const numfile = "KOLVANT.NUM";
const char* const newfile = "KOLVANT.$$$";   // the new directory while it is written
const int rows = 15;                         // list rows in the window

int top;      // the entry on the first list row: the list scrolls past 15
// The file as it was read: each entry's line (line end and all) and the
// blank lines before it, the blank lines after the last entry, the lines
// that the table did not take, and ^Z with what follows it.
struct fileline {
    std::string blank, line;
    pbentry e;               // the entry the line gave
};
fileline lines[20];
int nlines;
int origin[20];              // the line of pb[i], -1 for a new entry
std::string trail, rest, tail;
int restlines;       // the lines in rest that hold some text
bool unread;         // the file is there but could not be read
bool told;           // the user has heard of the rest

inline bool white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The byte reader under pbload: the file in blocks, -1 at its end or at
// ^Z. The bytes of the line being read are kept as they came.
struct reader {
    FILE* f;
    unsigned char buf[512];
    int pos, len;
    bool end, eof;           // eof: ^Z came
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
        r.end = r.eof = true;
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
    for (int j = *i; j < nc - 1; j++) pb[j] = pb[j + 1], origin[j] = origin[j + 1];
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
    nc = nlines = 0;
    trail.clear();
    rest.clear();
    tail.clear();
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
    reader r{f, {}, 0, 0, false, false, {}};
    pbentry e;
    int got;
    while ((got = readline(r, e)) != 0) {
        if (got == 2) {
            trail += r.line;
            continue;
        }
        if (!e.number[0] || nc == 20) {   // the rest, from this line on
            while (nextc(r) >= 0) {
            }
            rest = r.line;
            break;
        }
        lines[nlines] = {trail, r.line, e};
        trail.clear();
        origin[nc] = nlines++;
        pb[nc++] = e;
    }
    if (r.eof) {   // ^Z and what follows it, as they are
        tail.assign(1, '\x1a');
        tail.append((const char*)r.buf + r.pos, r.len - r.pos);
        size_t n;
        while ((n = pc_fread(r.buf, 1, sizeof r.buf, f)) > 0) tail.append((const char*)r.buf, n);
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
    // The line end of new lines: that of the file's first line, else DOS's.
    std::string eol = "\r\n";
    for (int k = 0; k < nlines; k++) {
        const std::string& s = lines[k].blank.empty() ? lines[k].line : lines[k].blank;
        size_t lf = s.find('\n');
        if (lf == std::string::npos) continue;
        eol = lf > 0 && s[lf - 1] == '\r' ? "\r\n" : "\n";
        break;
    }
    std::string out;
    auto entry = [&](const pbentry& e, const std::string& end) {
        if (!out.empty() && out.back() != '\n') out += eol;   // after a last line that had no end
        char line[80];
        std::snprintf(line, sizeof line, "%-30s%s", e.name, e.number);
        out += line + end;
    };
    int next = 0;   // the file's lines up to this one are written
    for (int i = 0; i < nc; i++) {
        int o = origin[i];
        if (o < next || o >= nlines) {   // a new entry
            entry(pb[i], eol);
            continue;
        }
        for (; next < o; next++) out += lines[next].blank;   // those of entries that went
        const fileline& l = lines[next++];
        out += l.blank;
        if (!std::memcmp(&l.e, &pb[i], sizeof l.e)) {
            out += l.line;
        } else {   // changed: a new line with the old one's end
            size_t lf = l.line.find('\n');
            entry(pb[i], lf == std::string::npos ? "" : l.line.substr(lf > 0 && l.line[lf - 1] == '\r' ? lf - 1 : lf));
        }
    }
    for (; next < nlines; next++) out += lines[next].blank;
    out += trail + rest + tail;
    FILE* f = pc_fopen(newfile, "wb");
    if (!f) return -1;
    bool ok = pc_fwrite(out.data(), 1, out.size(), f) == out.size();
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
                origin[nc] = -1;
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
