// batch.cpp - the dialogs of the batch transfers (YMODEM batch, ZMODEM):
// choosing the files to send, safe names for received files, the question
// for an existing file, the progress window and the result that stays
// until a key.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

const int maxfiles = 256;

// What became of each file of the batch, for the result.
struct outcome {
    char name[256];
    long long size;     // bytes sent or received
    int state;          // BFAILED, BDONE, BSKIPPED, BTOOBIG
    const char* why;    // skipped: why the name was not written, if not asked
};
outcome files[maxfiles];
int nfiles;

char chosen[maxfiles][256];    // the names to send

window bw;                      // the progress window, then the result
window qw;                      // the question for an existing file
const char* proto;
int canresume;
int stopped;                    // Esc in the question: the transfer ends
int unattended;                 // a script's transfer: no question, no wait at the end
int unwritable;                 // a received file could not be made
tim_ clock_;                    // since the file began
tim_ total;                     // since the batch began
int downloading;                // the result names the directory
uint32_t lastdraw;              // tick of the last rate and time shown
int lastfile;                   // index of the file the window shows
int lastfill;                   // cells of the progress bar shown

const int barx = 3, barw = 40;

void label(int row, const char* s) { scrstr(bw.ulc + 3, bw.ulr + row, s); }
void value(int row, const char* s) { fieldstra(bw.ulc + 15, bw.ulr + row, bw.width - 17, bw.tcolor, s); }
int valnum(int row, long long v, const char* unit) {
    int x = scrnum(bw.ulc + 15, bw.ulr + row, (long)v, 0);
    scrstr(x, bw.ulr + row, unit);
    return x;
}

// The progress bar: full cells for what is done, shaded ones for the rest.
void bar(int cells) {
    for (int i = 0; i < barw; i++) scrchar(bw.ulc + barx + i, bw.ulr + 6, i < cells ? 0xDB : 0xB0);
    lastfill = cells;
}

void openwin(const char* title) {
    // A transfer that starts by itself while the view looks back would ask
    // its questions under the view: the live screen comes back first.
    sblive();
    makewnd(&bw, 8, 3, 17, 64, title, wframe, wtext);
    label(2, "Protocol:");
    value(2, proto);
    label(3, "File:");
    label(4, "Size:");
    label(5, "Done:");
    bar(0);
    label(7, "Rate:");
    label(8, "Time left:");
    label(9, "Errors:");
    valnum(9, 0, "   ");
    label(bw.height - 3, "[Esc] Abort Transfer");
    timer(1, &total);
    timer(1, &clock_);
    lastdraw = clock_.start;
    lastfile = 0;
}

long long elapsed() {
    timer(0, &clock_);
    return (long long)(clock_.stop - clock_.start);
}

// A new file in the window: its name, place in the batch and size.
void showfile(const bfile* f) {
    char s[64];
    if (f->count > 0)
        std::snprintf(s, sizeof s, " (%d of %d)", f->index, f->count);
    else
        std::snprintf(s, sizeof s, " (%d)", f->index);
    value(3, "");
    int x = bw.ulc + 15 + scrname(bw.ulc + 15, bw.ulr + 3, f->name, 30);
    fieldstra(x, bw.ulr + 3, bw.ulc + bw.width - 2 - x, bw.tcolor, s);
    if (f->size >= 0) {
        value(4, "");
        valnum(4, f->size, " Bytes");
    } else {
        value(4, "not known");
    }
    value(5, "");
    bar(0);
    lastfile = f->index;
    timer(1, &clock_);   // the rate is the file's own
    lastdraw = clock_.start;
}

void onstat(const bfile* f, int errn) {
    if (f->index != lastfile && f->name[0]) showfile(f);
    valnum(5, f->done, " Bytes   ");
    scrnum(bw.ulc + 15, bw.ulr + 9, errn, 3);
    if (f->size > 0) {
        int cells = (int)(f->done * barw / f->size);
        if (cells > barw) cells = barw;
        if (cells != lastfill) bar(cells);
    }
    // Rate and time left at most twice a second.
    long long t = elapsed();
    if (clock_.stop - lastdraw < 9) return;
    lastdraw = clock_.stop;
    long long rate = t > 0 ? f->done * 182 / (t * 10) : 0;
    valnum(7, rate, " Bytes/s   ");
    if (rate > 0 && f->size >= f->done) {
        long long left = (f->size - f->done) / rate;
        char s[32];
        std::snprintf(s, sizeof s, "%lld:%02lld", left / 60, left % 60);
        value(8, s);
    } else {
        value(8, "");
    }
    showtime();
}

int onabort() {
    if (!stopped && xmdabort()) stopped = 1;
    return stopped;
}

outcome* record(const char* name, long long size, int state) {
    if (nfiles >= maxfiles) return nullptr;
    outcome* o = &files[nfiles++];
    std::snprintf(o->name, sizeof o->name, "%s", name);
    o->size = size;
    o->state = state;
    o->why = nullptr;
    return o;
}

// A name that the download never writes, with the reason in its row.
void refused(const char* name, const dltarget& t) {
    if (outcome* o = record(name, 0, BSKIPPED)) o->why = t.why;
}

void onsent(const bfile* f, int state) { record(f->name, f->done, state); }
void onrefused(const bfile* f, int why) { record(f->name, 0, why); }

// The question for a file that exists: 'o' overwrite (append, when the
// sender asks for that), 's' skip, 'r' resume (where it may be offered),
// or Esc. A name that is a link says where it points (link), and Enter
// replaces the link.
int ask(const char* name, int resumable, const char* link, int append) {
    makewnd(&qw, 15, 8, 10, 50, "", wframe, wtext);
    scrstr(qw.ulc + 6, qw.ulr + 2, "File already exist!");
    scrname(qw.ulc + 6, qw.ulr + 3, name, 40);
    if (link) {
        scrstr(qw.ulc + 6, qw.ulr + 4, "is a link to");
        scrname(qw.ulc + 19, qw.ulr + 4, link, 27);
    }
    scrstr(qw.ulc + 6, qw.ulr + 5,
           link ? "[CR]  -  Replace Link" : append ? "[CR]  -  Append to File" : "[CR]  -  Overwrite File");
    scrstr(qw.ulc + 6, qw.ulr + 6, "[S]   -  Skip File");
    if (resumable) scrstr(qw.ulc + 6, qw.ulr + 7, "[R]   -  Resume File");
    scrstr(qw.ulc + 6, qw.ulr + 8, "[Esc] -  Abort");
    int k = getchoice(resumable ? "\rsSrR" : "\rsS");
    delwnd(&qw);
    if (k == K_ENTER) return 'o';
    if (k == K_ESC) return k;
    return k | 0x20;
}

// The name that the current file goes under while it is received, and
// whether it is appended to in place (a resumed file).
char target[256];
int appending;
int existed;   // a file of the name was there: it keeps its permissions

FILE* onopen(bfile* f, long long* resume) {
    long long can = *resume;
    *resume = 0;
    if (safename(f->name, target, sizeof target) != 0) {
        record(f->name, 0, 2);
        return nullptr;
    }
    showfile(f);
    dltarget tg;
    if (dlcheck(target, &tg) == TG_REFUSED) {
        refused(target, tg);
        return nullptr;
    }
    long long have = tg.kind == TG_FILE ? tg.size : tg.kind == TG_LINK ? 0 : -1;
    existed = have >= 0;
    // The sender may ask to keep it (also for a script); to overwrite it,
    // which is done without the question only where the user allowed it;
    // or to append to it, after the question.
    if (have >= 0 && f->asks == 'p') {
        record(target, 0, BSKIPPED);
        return nullptr;
    }
    if (have >= 0 && !unattended) {
        // a file longer than the one sent cannot be its beginning; a link
        // is replaced, never appended to
        int append = f->asks == 'a' && tg.kind == TG_FILE;
        int resumable = !append && tg.kind == TG_FILE && canresume && can && (f->size < 0 || have <= f->size);
        int a = f->asks == 'y' && zmodemoverwrite ? 'o'
                                                  : ask(target, resumable, tg.kind == TG_LINK ? tg.to : nullptr, append);
        if (a == K_ESC) {
            stopped = 1;
            return nullptr;
        }
        if (a == 's') {
            record(target, 0, 2);
            return nullptr;
        }
        if (a == 'r') {
            // Resuming appends to the file that is there, in place: what
            // came stays, whatever happens next.
            FILE* fp = pc_fopen(target, "a+b");
            if (fp) *resume = have;
            appending = fp != nullptr;
            return fp;
        }
        if (append) {
            FILE* fp = pc_fopen(target, "ab");
            appending = fp != nullptr;
            if (!fp) record(target, 0, BFAILED);
            return fp;
        }
    }
    appending = 0;
    FILE* fp = pc_dlopen(target);
    if (!fp) {
        // Not a skip: the file cannot be made here, and the next ones
        // could not either.
        record(target, 0, 0);
        unwritable = stopped = 1;
    }
    return fp;
}

// The part to resume from is not the sender's: the file comes whole, and
// the one there stays as it is until then.
FILE* onagain(FILE* fp, bfile*) {
    pc_fclose(fp);
    appending = 0;
    FILE* n = pc_dlopen(target);
    if (!n) {
        record(target, 0, BFAILED);
        unwritable = stopped = 1;
    }
    return n;
}

int onclose(FILE* fp, const bfile* f, int ok) {
    int r;
    if (appending) {
        r = pc_fclose(fp);
    } else if (ok) {
        r = pc_dlkeep(fp);
    } else {
        pc_dldrop(fp);
        r = 0;
    }
    if (ok && r == 0 && f->mtime > 0) pc_setmtime(target, f->mtime);
    if (ok && r == 0 && !existed && f->mode > 0) pc_setmode(target, f->mode);
    record(target, f->done, ok && r == 0 ? 1 : 0);
    return r == 0 ? 0 : -1;
}

char said[40];                  // the result's words, for a script

// The result: each file with its size and what became of it, the reason
// when the transfer failed; it stays until a key.
void result(int res) {
    timer(0, &total);
    clrwnd(&bw);
    label(2, "Protocol:");
    value(2, proto);
    if (downloading) {
        // where the files went
        char dir[1024];
        if (pc_getcwd(0, dir, sizeof dir) != 0) std::snprintf(dir, sizeof dir, ".");
        label(3, "Directory:");
        value(3, "");
        scrname(bw.ulc + 15, bw.ulr + 3, dir, bw.width - 18);
    }
    int rows = bw.height - 9;
    long long bytes = 0;
    int toobig = 0;
    for (int i = 0; i < nfiles; i++) {
        const outcome& o = files[i];
        bytes += o.size;
        toobig |= o.state == BTOOBIG;
        if (i >= rows) continue;
        char s[80];
        static const char* const states[] = {"failed", "complete", "skipped", "too large"};
        bool more = i == rows - 1 && nfiles > rows;
        if (more)
            std::snprintf(s, sizeof s, "... and %d more", nfiles - i);
        else
            std::snprintf(s, sizeof s, "%-32s %10lld %s", "", o.size, o.why ? o.why : states[o.state]);
        scrstr(bw.ulc + 3, bw.ulr + 4 + i, s);
        if (!more) scrname(bw.ulc + 3, bw.ulr + 4 + i, o.name, 32);
    }
    if (nfiles == 0) scrstr(bw.ulc + 3, bw.ulr + 4, "No file");
    // the whole batch: its bytes, its time and the mean rate
    long long secs = (long long)total.tics * 10 / 182;
    char s[80];
    std::snprintf(s, sizeof s, "Total: %lld Bytes in %lld:%02lld, %lld Bytes/s", bytes, secs / 60, secs % 60,
                  total.tics > 0 ? bytes * 182 / ((long long)total.tics * 10) : 0);
    scrstr(bw.ulc + 3, bw.ulr + bw.height - 4, s);
    static const char* const why[] = {">> Transfer complete <<", ">> File not found <<", ">> Transfer aborted <<",
                                      ">> Transfer aborted <<", ">> Write Error / Disk full <<",
                                      ">> Line gone: no device <<", ">> Sender went quiet <<"};
    const char* msg = res >= 0 && res <= 6 ? why[res] : why[2];
    if (res == 0 && toobig) msg = ">> 4 GiB or more: too large for Zmodem <<";
    if (stopped) msg = unwritable ? why[4] : ">> Aborted by user <<";
    scrstr(bw.ulc + 3, bw.ulr + bw.height - 3, msg);
    if (unattended) {
        std::snprintf(said, sizeof said, "%.*s", (int)std::strlen(msg) - 6, msg + 3);
        delwnd(&bw);
        return;
    }
    scrstr(bw.ulc + 3, bw.ulr + bw.height - 2, "[any key] Close");
    pc_bell();
    anykey();
    delwnd(&bw);
}

void begin(const char* p, int resume) {
    proto = p;
    canresume = resume;
    stopped = unwritable = downloading = 0;
    nfiles = 0;
    lastfill = 0;
}

bhooks hooks() {
    bhooks h{};
    h.abort = onabort;
    h.stat = onstat;
    h.open = onopen;
    h.close = onclose;
    h.sent = onsent;
    h.again = onagain;
    h.refused = onrefused;
    return h;
}

// Adds the files of one word of the entry: a name, or a wildcard that
// stands for the plain files it matches. -1 when nothing stands for it.
int addword(const char* word, int n) {
    if (!is_wildc(word)) {
        if (pc_fsize(word) < 0) return -1;
        std::snprintf(chosen[n], sizeof chosen[n], "%s", word);
        return n + 1;
    }
    long long total;
    delentries();
    getfiles(word, &total);
    // The directory part of the wildcard goes before each name found.
    int dirlen = 0;
    for (int i = 0; word[i]; i++)
        if (word[i] == '/' || word[i] == '\\' || word[i] == ':') dirlen = i + 1;
    int found = 0;
    for (direntry* e = firstentry; e && n < maxfiles; e = e->next) {
        if (e->f.fattr & 0x10) continue;
        if (std::snprintf(chosen[n], sizeof chosen[0], "%.*s%s", dirlen, word, e->f.fname) >= (int)sizeof chosen[0])
            continue;   // a path too long to name
        n++;
        found++;
    }
    delentries();
    return found ? n : -1;
}

}  // namespace

int batchnames(const char* entry, int max) {
    int n = 0;
    const char* p = entry;
    if (max > maxfiles) max = maxfiles;
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) break;
        char word[256];
        int len = 0;
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++)
                if (len < 255) word[len++] = *p;
            if (*p) p++;
        } else {
            for (; *p && *p != ' '; p++)
                if (len < 255) word[len++] = *p;
        }
        word[len] = 0;
        if (n >= max) break;
        n = addword(word, n);
        if (n < 0) return -1;
        if (n > max) n = max;
    }
    return n;
}

const char* batchname(int i) { return chosen[i]; }

int safename(const char* sent, char* out, int len) {
    // The last part first, then the cut: a long path keeps its name.
    const char* base = sent;
    for (const char* p = sent; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    cutname(base, out, len);
    int n = 0;
    for (; out[n]; n++) {
        unsigned char c = (unsigned char)out[n];
        if (c < 32 || c == 127) out[n] = '_';
    }
    if (n == 0 || !std::strcmp(out, ".") || !std::strcmp(out, "..")) return -1;
    return 0;
}

void batchupload(const char* p, bsendfn run) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    char entry[fnamemax];
    if (getfname("Enter Filename(s) or Wildcard to Upload", entry) <= 0) {
        cursor(cx, cy);
        return;
    }
    int n = batchnames(entry, maxfiles);
    if (n <= 0) {
        errmsg(5);
        cursor(cx, cy);
        return;
    }
    const char* names[maxfiles];
    for (int i = 0; i < n; i++) names[i] = chosen[i];
    begin(p, 0);
    openwin(" File upload ");
    bhooks h = hooks();
    int res = run(names, n, &h);
    result(res);
    cursor(cx, cy);
}

void batchdownload(const char* p, int resume, brecvfn run) {
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    begin(p, resume);
    downloading = 1;
    openwin(" Download ");
    value(3, "waiting for the sender");
    bhooks h = hooks();
    int res = run(&h);
    result(res);
    cursor(cx, cy);
}

namespace {

int ymsend(const char* const* names, int n, const bhooks* h) { return v24sendymodem(port, names, n, 1, h); }
int ymrecv(const bhooks* h) { return v24rcvymodem(port, h); }

// The batch protocols by the names a script gives them; XMODEM is index 0.
const struct {
    const char* name;
    const char* shown;
    bsendfn send;
    brecvfn recv;
} scriptprotos[] = {
    {"xmodem", "Xmodem", nullptr, nullptr},
    {"ymodem", "Ymodem batch", ymsend, ymrecv},
    {"zmodem", "Zmodem", zmsend, zmrecv},
};

int protoindex(const char* p) {
    for (int i = 0; i < 3; i++) {
        const char *a = p, *b = scriptprotos[i].name;
        while (*a && (*a | 0x20) == *b) a++, b++;
        if (!*a && !*b) return i;
    }
    return -1;
}

// XMODEM's results in the words of the batch transfers'.
int xmresult(int res, char* msg, int len) {
    static const char* const why[] = {"Transfer complete", "File not found", "Transfer aborted",
                                      "EOF not accepted",  "Write Error / Disk full", "Line gone: no device"};
    std::snprintf(msg, len, "%s", res >= 0 && res <= 5 ? why[res] : why[2]);
    return res;
}

}  // namespace

int scriptsend(const char* p, const char* const* names, int n, char* msg, int len) {
    int i = protoindex(p);
    if (i < 0) return -1;
    if (i == 0) return xmresult(v24sendxmodem(port, names[0], 0, xmdabort, nullptr), msg, len);
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    begin(scriptprotos[i].shown, 0);
    unattended = 1;
    openwin(" File upload ");
    bhooks h = hooks();
    int res = scriptprotos[i].send(names, n, &h);
    result(res);
    unattended = 0;
    cursor(cx, cy);
    std::snprintf(msg, len, "%s", said);
    return res;
}

int scriptreceive(const char* p, const char* name, char* msg, int len) {
    int i = protoindex(p);
    if (i < 0) return -1;
    if (i == 0) {
        if (!name || !*name) return -2;
        return xmresult(v24rcvxmodem(port, name, 1, xmdabort, nullptr), msg, len);
    }
    int cx, cy;
    wherexy(&cx, &cy);
    cursor(0, 25);
    begin(scriptprotos[i].shown, i == 2);
    unattended = 1;
    openwin(" Download ");
    value(3, "waiting for the sender");
    bhooks h = hooks();
    int res = scriptprotos[i].recv(&h);
    result(res);
    unattended = 0;
    cursor(cx, cy);
    std::snprintf(msg, len, "%s", said);
    return res;
}
