// kolvant.h - the terminal application: its settings, the terminal state,
// and the operations of its modules.
//
//   main.cpp       the entry point
//   kolvant.cpp    start-up, main loop, shutdown, the plain writer
//   commands.cpp   command keys, help window, DOS shell
//   status.cpp     status line and connection clock
//   msgbox.cpp     error box, file-name prompt, name shortening, critical errors
//   title.cpp      title window
//   ansi.cpp       ANSI escape interpreter
//   seq.cpp        the escape-sequence parser of both emulations
//   vtparse.cpp    VT terminal: the parser and what its sequences do
//   vtstate.cpp    VT terminal: screen, cursor, modes (vt.h between them)
//   vtkeys.cpp     VT terminal: the keys in VT mode
//   vtcells.cpp    VT terminal: its cells as video memory cells and back
//   printer.cpp    printer echo
//   upload.cpp     upload dialog, ASCII send, the transfers' abort poll
//   download.cpp   download dialog
//   batch.cpp      the batch transfers' dialogs: files to send, safe names,
//                  the question for an existing file, progress and result
//   zmodem.cpp     the Zmodem entries, the receive that a far sender starts
//   modem.cpp      modem commands, dialing, hang-up
//   phonebook.cpp  dialing directory and its file
//   params.cpp     communication parameters dialog
//   options.cpp    the command line and its environment settings
//   linectl.cpp    break, DTR and RTS keys, the modem lines window
//   dirwin.cpp     directory window, change directory and drive
//   scrollback.cpp the rows that left the top, and the view back at them
//   hexview.cpp    the hex view of the bytes received and sent
//   stamps.cpp     time stamps at line starts, on the screen and in the log
//   maps.cpp       character maps, and the path of bytes while a view is on
//   script.cpp     Lua scripts that send and expect, run in the main loop
//   sharing.cpp    the line shared through a socket with other programs
//   batchrun.cpp   batch mode: the line on standard input and output
//   plotparse.cpp  the plot view's line splitter: the numbers of each line
//   plotdata.cpp   the plot view's samples, the y axis' scale and ticks
//   plotview.cpp   the plot view: drawing, legend, keys, CSV export
#pragma once
#include <cstdio>

#include "rq5lib.h"

// The library and the platform keep their names in a namespace of their
// own, away from libc and POSIX; the application uses them as they stand.
using namespace rq5;

// ---- settings and terminal state (kolvant.cpp) ----

// Each group is one struct; reset() gives it as the program is loaded.
// rq5main resets the first four at its start; the modules' switches go
// off through their own switch functions, which keep the modules' state.
// The fields keep their names as globals too (references into the
// structs), so that every module reads them so.

struct linesettings {            // the line settings
    int port;                    // 0..3, COM1..COM4
    long speed;
    int dbits, parity, stopbits;             // parity 0 none, 1 even, 2 odd (3 mark, 4 space)
    int flow;                    // 0 none, 1 RTS/CTS, 2 XON/XOFF
    long savspeed;                           // the port's own line, restored at exit
    int savdbits, savparity, savstopbits;
    void reset() { *this = linesettings(); }
};
struct switchset {               // the program's switches, 0 or 1
    int echo, autolf, dsave, hardcpy, dialmode;
    FILE* savfp;                 // the usage log while dsave is 1
    void reset() { *this = switchset(); }
};
struct termstate {               // the terminal's state
    int online;                  // carrier present
    int statflag = 1;            // status line to be redrawn
    int done;                    // the main loop ends
    tim_ con_t;                  // connection clock
    int x, y;                    // terminal cursor, 0..79 and 0..23
    void reset() { *this = termstate(); }
};
struct colourset {               // the attributes that the screen's parts are drawn in
    int color;                   // 1 on a colour screen
    int cnormal, crecv, csend, cstat, wframe, wtext, whi, eframe, etext;
    void reset() { *this = colourset(); }
};
struct modset {                  // the switches and settings of the modules, named there
    int imap, omap, lineview;                // maps.cpp
    int hexview;                             // hexview.cpp
    long hexgap = 100;
    int stamps, logstamps, stampfmt;         // stamps.cpp
    int plotview, plotpaused;                // plotview.cpp
    long sblimit = 10000;                    // scrollback.cpp
    int sbback;
    int zmodemauto = 1, zmodemoverwrite;     // zmodem.cpp
    const char* scriptfile;                  // script.cpp
    int scriptrun = 2, batchmode;
    void reset() { *this = modset(); }
};
extern linesettings lineset;
extern switchset switches;
extern termstate term;
extern colourset palette;
extern modset mods;

extern int& port;
extern long& speed;
extern int &dbits, &parity, &stopbits;
extern int& flow;
extern long& savspeed;
extern int &savdbits, &savparity, &savstopbits;
extern int &echo, &autolf, &dsave, &hardcpy, &dialmode;
extern FILE*& savfp;
extern int& online;
extern int& statflag;
extern int& done;
extern tim_& con_t;
extern int &x, &y;
extern int& color;
extern int &cnormal, &crecv, &csend, &cstat, &wframe, &wtext, &whi, &eframe, &etext;
extern window w0;
extern window* w;

struct pbentry {
    char name[31];
    char number[31];
};
extern pbentry pb[20];
extern int nc;
extern pc_harderr sav24;

// The program: command line, start-up, main loop, shutdown; the exit status.
// main() (main.cpp) calls it, the tests call it on the doubles.
int rq5main(int argc, char** argv);

// ---- line control (linectl.cpp) ----

void sendbreak();                // a break of about 250 ms
void dtrsw();                    // DTR on and off
void rtssw();                    // RTS on and off
void showlines();                // the modem lines and the settings, live, until a key

// ---- the command line (options.cpp) ----

// What the command line and the environment ask for at start; the defaults
// are the program's own (4800 8N1 on COM1).
struct startopts {
    int lcd = 0;
    long speed = 4800;
    int dbits = 8, parity = 0, stopbits = 1;   // parity 3 mark, 4 space
    int flow = 0;                    // 0 none, 1 RTS/CTS, 2 XON/XOFF
    int com = 0;                     // the port selected at start, 0..3
    const char* dev = nullptr;       // COM1's device, over RQ5TERM_COM1
    const char* log = nullptr;       // the usage log from the start
    int nodtr = 0, norts = 0;        // the line stays low
    int prefix = 0;                  // the command prefix (a control character), 0 none
    int list = 0, help = 0, version = 0;
    const char* config = nullptr;    // --config: the one file read
    const char* profile = nullptr;   // --profile NAME
    int profiles = 0, quiet = 0;     // --profiles; no title at start
    int nodcd = 0;                   // online while the line is open, whatever DCD says
    int batch = 0;                   // --batch: no full screen
    long timeout = 0;                // --timeout: seconds for a batch run, 0 none
    const char* socket = nullptr;    // --socket: unix:PATH, inet:PORT, inet:HOST:PORT
    int vt = 0;                      // --emulation vt: VT mode from the start
    int hex = 0, plot = 0;           // the hex view, the plot view from the start
    int logts = 0;                   // --log-timestamps
    int nozmauto = 0;                // --no-zmodem-auto
    const char* script = nullptr;    // --script FILE
    int scriptrun = 2;               // --script-run: never, once, always
    long sblimit = 10000;            // --scrollback: rows kept
    long hexgap = 100;               // --hex-gap: ms
    int stamps = 0, stampfmt = 0;    // --timestamp[=FORMAT]
    int imap = 0, omap = 0;          // --imap, --omap
    int zmodemoverwrite = 0;         // --zmodem-overwrite
};
extern startopts opts;
// The settings, then argv over them, into *o: 0, or 2 (the exit status)
// with a one-line message in err. Only *o changes; rq5main applies it.
int parseopts(int argc, char** argv, startopts* o, char* err, int errlen);
// A profile's key (a long option that has a setting) with its value, as
// `as` names it ("FILE:LINE: baud"): 0 taken, -1 no such key, 2 a bad
// value with the message. With o null only whether the key is one.
int optkey(const char* key, const char* v, const char* as, startopts* o, char* err, int errlen);
void usage();                    // --help: the options, settings and ports
void listports();                // --list: the serial ports found

int init(int lcd);
void mainloop();                 // runs until done
void finish();
// The plain writer for the terminal's own bytes (echo, messages); recvc
// the same for a received byte, in crecv. Each has its own escape state.
void writec(int* c, int at);
void recvc(int* c);
void showrecv();                 // received bytes to screen, usage log, printer
void logfailed(int err);         // a write to the usage log failed: closed and told
void clrscr();
int carrier();                   // 1 when DCD is on at the selected port
void tellport();                 // shows the selected port's messages, each once
// After the line was set: a speed the device refused gives way to the one
// it kept (the port tells why).
void keptspeed();
void telltext(const char* a, const char* b);   // a and b as a line of the terminal
void linetap();                  // received bytes to the script and the clients while they want them

// ---- profiles (config.cpp) ----

extern const char* cfgsysfile;   // the system's file, beneath the user's
// Reads the files (the one --config names, else the system's and the
// user's): 0, or 2 with a one-line message in err.
int cfgread(startopts* o, char* err, int errlen);
// Chooses the profile (--profile, or a DEVICE that names one or matches its
// pattern) and applies [default] and then it to o: 0, or 2 with the message.
int cfgapply(startopts* o, char* err, int errlen);
const char* cfgprofile();        // the profile in use, "default" when none
const char* cfgfilename();       // the file the user's profiles are kept in; null: none
void cfgfiles();                 // the files read, a line each (--help)
void cfglist();                  // --profiles
// Writes the line settings into the profile in use (cfgsave.cpp): 0, or -1
// with the reason in err; the file is left as it was then.
int cfgsave(long nspeed, int ndbits, int nparity, int nstopbits, int nport, int nflow, char* err, int errlen);

// ---- command keys (commands.cpp) ----

void proccmd(int* c);
// The dialogs that the command keys open. The keys call them through this
// table, so that a test can put recorders in their place.
struct dialogs {
    void (*dial)(int wh);
    void (*dsc)();
    void (*modemcmd)(const char* s);
    void (*upload)(int rq5);
    void (*download)(int rq5);
    void (*setparams)();
    void (*showdir)();
    void (*ch_dir)();
    void (*ch_drive)();
};
extern dialogs dialog;
int iscommand(int c);            // 1 for a key that runs a command
void menu();
// The usage log on, appending to `name`: 0, or -1 when it cannot be opened.
int openlog(const char* name);
int syscall(const char* com);

// ---- status line (status.cpp) ----

void showmdmstat();
void showtime();

// ---- message boxes (msgbox.cpp) ----

void errmsg(int n);
void errbox(const char* text);   // the error box with any text (72 characters at most)
// The file name prompt: fname gets what was typed in UTF-8 (fnamemax bytes).
const int fnamemax = 181;
int getfname(const char* msg, char* fname);
// A name typed at the cursor in len cells at most (any character in VT
// mode, CP437's in ANSI mode; upper as getline) into fname in UTF-8
// (fnamemax bytes); the characters typed, -1 on Esc.
int getname(char* fname, int len, int upper);
void trims(char* s, int len);
int criterr_isr(int code);

// ---- names on the screen (names.cpp) ----

// Names: typed ones (CP437 as the screen holds them, or code points) to
// UTF-8 for the file system, and the file system's to CP437 for the
// screen, a character that CP437 lacks as its look-alike ("?" when it has
// none); bytes that are no UTF-8 stay as they are. All cut at `size` - 1
// bytes, UTF-8 at a character.
void nameutf8(const char* cp, char* out, int size);
void uniutf8(const uint32_t* u, char* out, int size);
void namecp437(const char* name, char* out, int size);
// A name in the cells of the screen: in VT mode each character as itself
// (u laid beside a CP437 look-alike c, a wide one in two cells, the right
// u pc_uniright), in ANSI mode its CP437 look-alike (u 0).
struct namecell {
    uint32_t u;
    uint16_t mark;
    uint8_t c;
};
const int namecellmax = 512;
int namecells(const char* name, namecell* out, int max);   // the count
// Cut to cols cells as trims() does: "..." and the end. The new count.
int namefit(namecell* c, int n, int cols);
void scrcells(int x, int y, const namecell* c, int n);   // attributes kept
void namecp(const namecell* c, int n, char* out);         // the look-alikes, n + 1 bytes
// A name at (x, y) in cols cells at most, cut as trims() cuts; the cells
// it took.
int scrname(int x, int y, const char* name, int cols);

// ---- title window (title.cpp) ----

void title();

// ---- ANSI (ansi.cpp) ----

struct seqparser;
extern seqparser ansirx, ansilocal;   // the escape state of received bytes, of the terminal's own
// The action of a sequence that ended with `fin`; `at` blanks for EL.
void do_ansi(const seqparser* sq, int fin, int at);
long ansi_due();                 // ticks until a cut-off sequence is dropped, -1 none open
void ansi_expire();              // drops what is cut off for 180 ticks

// ---- VT terminal (vtparse.cpp, vtstate.cpp, vtkeys.cpp, vtcells.cpp) ----

extern int vtmode;               // 1: the terminal area is the VT terminal, else ANSI
void vt_reset();                 // power-on state, blank screen
void vt_switch(int on);          // the screen is kept; the other interpreter takes it
void vt_resume();                // VT mode again after vt_switch(0): its screen as it was
void vt_recv();                  // the bytes waiting on the line to the VT screen
void vt_feed(const unsigned char* p, int n);       // received bytes to the VT screen
void vt_local(const unsigned char* p, int n);      // the terminal's own: echo, messages
void vt_clear();
int vt_key(int c);               // a typed key in VT mode: 1 when it was taken
int vt_bytes(int c, unsigned char* s);   // what a key sends in VT mode (16 bytes room)
// What xterm sends for key code c with modifiers `mods` (K_SHIFT ...), in
// application cursor mode or not (16 bytes room): the count, 0 for none.
int vt_keyseq(int c, int mods, int appcursor, unsigned char* s);
// A mouse report for the far end (16 bytes room): button, column and row
// from 1 on the VT screen, a release or not, in the form the far end asked
// for (1006 SGR, 1005 UTF-8, 1015 urxvt, 0 the old X10 form); 0 for a
// report out of the form's reach.
int vt_mouseseq(int button, int col, int row, int up, int form, unsigned char* s);
void vt_input();                 // the host terminal's paste and mouse as the far end asked
const char* vt_hello();          // in VT mode the title's line on the commands, else null
int vt_utf8(uint32_t u, unsigned char* s);   // u as UTF-8 (4 bytes room): the count
// The VT screen's first rows as video memory cells (80 a row): CP437, '?'
// for what it lacks, the PC's colours.
void vt_pcrows(uint16_t* out, int rows);
uint16_t vt_pccell(const pc_cell& cell);   // one cell so
pc_cell vt_cell(uint16_t v);     // a video memory cell as the VT screen holds it
void vt_size(int* cols, int* rows);   // the VT screen's size now

// ---- printer echo (printer.cpp) ----

int prn_ok();
void printc(int c);

// ---- transfers (upload.cpp, download.cpp) ----

void upload(int rq5);
void sendascii(const char* fname, int delay);
void uplstat(int crc, int blksize, int blkn, int errn);
int xmdabort();
// Waits for one of `keys` or Esc with the clock running; a stop signal
// counts as Esc.
int getchoice(const char* keys);
// Drops typed keys, puts "... [Esc] ..." on row 9 of the transfer window
// and waits for Esc.
void waitesc();
// Drops typed keys and waits for the next one, with the clock running; a
// stop signal ends the wait.
void anykey();
// The end of a transfer that went well: its time and mean rate on row 8
// of the transfer window, "[any key] Close" on row 9, until a key.
void xmdone(const tim_* since, long long bytes);
void download(int rq5);
void dnlstat(int crc, int blksize, int blkn, int errn);

// ---- batch transfers (batch.cpp) ----

// An engine as the dialogs run it, on the selected port.
typedef int (*bsendfn)(const char* const* names, int n, const bhooks* h);
typedef int (*brecvfn)(const bhooks* h);
// Asks for the files to send and sends them with `run`, showing the
// progress and then the result until a key.
void batchupload(const char* proto, bsendfn run);
// Receives into the current directory under the sent names made safe;
// resume 1 when the protocol can go on with a file that is there.
void batchdownload(const char* proto, int resume, brecvfn run);
// The files that an entry names: names apart by blanks, "quoted" ones with
// blanks in them, wildcards for the plain files they match. Their count (at
// most max), then batchname(i) for each; -1 when a name stands for no file.
int batchnames(const char* entry, int max);
const char* batchname(int i);
// The name a received file gets: no directory part, control characters
// as "_", cut as cutname cuts. 0 done, -1 when no name is left ("", ".",
// "..").
int safename(const char* sent, char* out, int len);

// ---- download targets (target.cpp) ----

// What a download finds under its target name, looked at and never
// opened: TG_NEW nothing, TG_FILE a regular file to ask about (size),
// TG_LINK a symbolic link, asked about and replaced itself (to: where it
// points), TG_REFUSED a name never written (why: a few words for the
// result's row, says: the transfer window's line).
enum { TG_NEW, TG_FILE, TG_LINK, TG_REFUSED };
struct dltarget {
    int kind;
    long long size;
    const char *why, *says;
    char to[256];
};
int dlcheck(const char* name, dltarget* t);
// A file name cut to fit len - 1 bytes and the file system's 255: the
// stem is cut and the extension kept, and a UTF-8 character is never cut.
const int dlnamemax = 255;
void cutname(const char* name, char* out, int len);

// ---- ZMODEM (zmodem.cpp) ----

extern int& zmodemauto;          // a far sender's start begins a receive by itself
extern int& zmodemoverwrite;     // a sender's ask to overwrite (sz -y) is done without the question
int zmsend(const char* const* names, int n, const bhooks* h);
int zmrecv(const bhooks* h);
// The receive path's look for a far sender's start ("**", ZDLE, "B00")
// at the head of the received bytes: 1 when it took the bytes (a receive
// ran) or holds a beginning of them back for a moment, 0 when the bytes
// are the terminal's.
int zmstart();
int zmclear(const unsigned char* b, int n);   // bytes before a possible start

// ---- modem (modem.cpp) ----

void modemcmd(const char* s);
void dial(int wh);
void dsc();

// ---- dialing directory (phonebook.cpp) ----

void pbload();                   // reads KOLVANT.NUM into pb and nc
// Writes pb to KOLVANT.NUM, then the lines of the file that the table did
// not take; 0 done, -1 failed, -2 refused: the file could not be read.
int pbsave();
// What the user has to know of KOLVANT.NUM as it was read (lines that the
// table did not take, a file that could not be read), once; else null.
const char* pbnotice();
int phonebook(char* name, char* number);
void shownums(int l);

// ---- parameters (params.cpp) ----

void setparams();

// ---- directories (dirwin.cpp) ----

void showdir();
void showentries(direntry* de);
void showfile(direntry* de, int row, int col);
void ch_dir();
void ch_drive();

// ---- scrollback (scrollback.cpp) ----

extern long& sblimit;            // rows kept (RQ5TERM_SCROLLBACK), 0 none
extern int& sbback;              // 1 while the view looks back
int sbsetting(const char* v, long* rows);   // rows kept from a setting's text; -1 refused
// A row leaves the top of the terminal area: 80 video memory cells, or
// `cols` cells of the VT screen. Each is kept as it was.
void sbpush(const uint16_t* row);
void sbpushvt(const pc_cell* row, int cols);
long sbrows();                   // rows kept now
void sbclear();                  // forgets every kept row (and the ring's memory)
// Looks back a page (Shift-PgUp, Alt-G): in VT mode over the whole VT
// area the host terminal has room for, in ANSI mode over its 80 x 24.
void sbup();
void sbdown();                   // a page on again; past the end, the live screen
void sblive();                   // back to the live screen
// A key while the view is back: paging keys move it and give 0; any other
// key returns to the live screen and is given back to act (Esc only returns).
int sbkey(int c);

// ---- the line's bytes: maps and views (maps.cpp) ----

extern int &imap, &omap;          // the maps on received and on sent bytes, one bit each
// 1 while a map, a view (hex, plot) or time stamps are on: received bytes and
// typed keys then go through viewrecv and viewsend, not the plain path.
extern int& lineview;
// A list of map names ("crlf,igncr") into *map; -1 (nothing changed) when
// a name is none: crlf crcrlf igncr lfcr lfcrlf ignlf bsdel delbs.
int mapsetting(int* map, const char* v);
// What byte c becomes under `map`: the count (0..2) of bytes put in out.
int mapbyte(int map, int c, unsigned char* out);
void viewset();                  // lineview again after a switch changed
void viewrecv(const unsigned char* p, int n);   // received bytes while lineview
void viewsend(int c);            // a typed key for the line while lineview

// ---- hex view (hexview.cpp) ----

extern int& hexview;             // switch, Alt-N
extern long& hexgap;             // ms of quiet that start a new row, 0 none
int hexgapsetting(const char* v, long* gap);   // ms from a setting's text; -1 refused
void hexsw();
// One byte into the view; now: pc_msecs(), read once for a run of bytes.
void hexbyte(int b, int sent, uint64_t now);
void hexsends(const char* s);    // bytes sent
// 1 when the text view would give byte c to the usage log and the printer.
int hexlogged(int c);

// ---- plot view (plotparse.cpp, plotdata.cpp, plotview.cpp) ----

const int plotmax = 8;           // series
const int plotnamelen = 16;      // a series' name, its end included
struct plotpair {                // one number of a line: "temp" 21.5, or a bare one "2" 7
    char name[plotnamelen];
    double v;
};
const int plotpairs = 16;        // numbers of one line taken at most
// The numbers of the line s (n bytes, no line end) into out: named pairs
// (name=value, name: value) and bare numbers apart by commas, blanks or
// tabs, named "1", "2" ... by their place; their count. A number may carry
// a unit (21.5C, 40%); nan, inf and anything else that is no number give none.
int plotsplit(const char* s, int n, plotpair* out);
// A received byte to the splitter: 1 when it ended a line that gave a sample.
// Escape sequences are no part of any number.
int plotbyte(int b);

const int plotring = 4096;       // samples kept
extern int plotnseries;          // series so far, in the order they came
extern char plotnames[plotmax][plotnamelen];
void plotadd(const plotpair* p, int n, uint64_t ms);   // a line's numbers as a sample
void plotclear();                // no series, no samples
long long plotcount();           // samples so far, numbered 1..plotcount()
long long plotoldest();          // the first one kept
double plotvalue(long long n, int s);   // series s in sample n; NaN when none
uint64_t plotms(long long n);    // when sample n came (pc_msecs)
// The y axis for values lo..hi (lo > hi: none) with about `ticks` ticks:
// its ends on multiples of a step of 1, 2 or 5 times a power of ten.
struct plotaxis {
    double lo, hi, step;
};
plotaxis plotscale(double lo, double hi, int ticks);

extern int& plotview;            // switch, Alt-2
extern int& plotpaused;
void plotsw();
void plotrecv(int b);            // a received byte while the view is on
int plotkey(int c);              // a key while the view is on: 1 when it took it
// The series in `shown` (bit s for series s) of the samples up to `last`,
// one a dot column, newest at the right, into cols x rows cells (a row
// `stride` cells on): braille 2 x 4 dots a cell, else half blocks 1 x 2.
void plotchart(pc_cell* out, int stride, int cols, int rows, int braille, const plotaxis& a,
               long long last, unsigned shown);

// ---- time stamps (stamps.cpp) ----

extern int &stamps, &logstamps;   // on the screen (Alt-F), in the usage log
extern int& stampfmt;            // 0 time of day, 1 date and time, 2 time since the last stamp
struct stampclock {              // the last stamp of one place, for stampfmt 2
    uint64_t last;
    bool any;
};
int stampsetting(const char* v, int* fmt);   // a format from its name: time, iso, delta
// The stamp text into s (room for 32); its length. k: null but for format 2.
int stamptext(char* s, int fmt, stampclock* k);
void stampsw();
void stampedc(int* c);           // writec for a received byte, with a stamp when one is due
void logrecv(int c);             // a received byte to the usage log (stamped) and the printer
void logflush();                 // what logrecv holds into the log: at the end of each run

// ---- scripts (script.cpp) ----

extern const char*& scriptfile;  // the script that runs at start or connect; null none
extern int& scriptrun;           // --script-run: 0 never, 1 once (at start), 2 always (at each connect)
extern int& batchmode;           // 1 in a batch run: messages go to standard error
int scriptrunsetting(const char* v, int* run);   // never, once or always as 0..2; -1 refused
// Loads and starts a script: 0 when it runs (or ran to its end at once),
// -1 when it could not be loaded (told as a script error).
int script_start(const char* file);
void script_stop(const char* why);   // ends the running script, told with why
int script_running();
// The last script's status: 0 at its end, its exit(code), 1 on an error
// or a stop.
int script_exitcode();
void script_feed(const unsigned char* p, int n);   // received bytes, as the program takes them
void script_poll();              // a waiting script goes on when bytes came or its time is up
long script_ticks();             // ticks the loop may sleep for the script (18 at most)
void script_idle();              // the idle pass: a connect starts the script (--script-run always)
void script_key();               // Alt-1: asks for a script's name and runs it
// A script's transfers: the progress window, no prompt, no wait at the
// end, an existing file overwritten. The engine's result, -1 for an
// unknown protocol, -2 for XMODEM without a name; the result's words in msg.
int scriptsend(const char* proto, const char* const* names, int n, char* msg, int len);
int scriptreceive(const char* proto, const char* name, char* msg, int len);

// ---- the shared line (sharing.cpp) ----

int share_start(const char* spec);   // 0, or -1 told on standard error
void share_poll();               // clients' writes to the line, their news to the screen
void share_idle();               // the idle pass: what waits goes out to the clients
long share_ticks();              // 0 while clients' writes wait, else 18

// ---- batch mode (batchrun.cpp) ----

int batchmain();                 // the run of --batch: its exit status
