// rq5lib.h - the library: serial driver, XMODEM engine, console and
// directory list.
//
//   v24ios.cpp   receive queues, the receive interrupt, sending and receiving
//   v24pars.cpp  line parameters (speed, data bits, parity, stop bits)
//   v24sigs.cpp  DTR, RTS, break, UART presence
//   v24xmds.cpp  XMODEM sender and receiver, 128 and 1024-byte blocks; the CRCs
//   v24ymds.cpp  YMODEM batch sender and receiver
//   v24zmframe.cpp  ZMODEM headers and subpackets (v24zm.h, inside the library)
//   v24zmrecv.cpp   ZMODEM receiver
//   v24zmsend.cpp   ZMODEM sender
//   timers.cpp   the tick timer
//   videos.cpp   text screen primitives on video memory
//   keybds.cpp   key reading
//   windows.cpp  pop-up windows with saved background
//   editor.cpp   the line editor
//   direcs.cpp   the sorted directory list and DOS wildcards
//
// Coordinates are column before row, 0-based, on the 80 x 25 screen; a cell
// is attribute * 256 + CP437 character. Port indices are 0..3 (COM1..COM4).
// Time-outs are BIOS ticks, 18 to a counted second. The library shows no
// messages: it reports by its results.
#pragma once
#include <cstdint>

#include "pc.h"

namespace rq5 {

// ---- tick timer (timers.cpp) ----

struct tim_ {
    uint32_t start;   // tick count when started
    uint32_t stop;    // tick count at the last reading, a day added after midnight
    uint16_t secs;    // elapsed ticks / 18
    uint16_t tics;    // elapsed ticks, modulo 65536
};
// Mode 1 starts `t` (result 0); mode 0 reads it and returns t->secs; other
// modes leave it alone.
int timer(int mode, tim_* t);
// Sleeps until a key, a received byte or the end of `ticks` ticks: the wait
// of every polling loop, so that none of them spins.
void idle(long ticks);

// ---- screen (videos.cpp) ----

void init_video();
int vmode();
void cursor(int x, int y);                 // row 25 hides the cursor
void wherexy(int* x, int* y);
void cls(int attr);                         // whole screen blank in attr, cursor to (0, 0)
void movscr(int mode);                      // 1 save the screen, 0 put it back
void movstat(int mode);                     // 1 push row 24 (3 deep), 0 pop it
void fieldstra(int x, int y, int len, int attr, const char* s);
void fieldattr(int x, int y, int count, int attr);
void scrstra(int x, int y, int attr, const char* s);
void scrstr(int x, int y, const char* s);   // characters only, attributes kept
void scrchar(int x, int y, int c);
// A Unicode character at (x, y), the attribute kept: its CP437 code where
// it has one, else its CP437 look-alike `?` with u laid beside it for VT
// mode (a wide one takes the next cell too), with the combining marks
// `mark` (pc_vtmarks). Returns the cells it takes (1 or 2); what does not
// fit on the screen is not written.
int scruni(int x, int y, uint32_t u, int mark);
void scrca(int x, int y, int attr, int c);
// v in decimal, characters only, blanks after it up to width; the column
// after what was written. The transfer windows count with it on every block.
int scrnum(int x, int y, long v, int width);
void scrollup(int x1, int y1, int x2, int y2, int attr);

// ---- keys (keybds.cpp) ----

// Key codes: 0 none waiting, 1..255 a character, 255 + scan code for an
// extended key (Alt-X 300, PgUp 328, F1 314).
enum {
    K_ENTER = 13, K_ESC = 27,
    K_ALTQ = 271, K_ALTE = 273, K_ALTR = 274, K_ALTT = 275, K_ALTY = 276,
    K_ALTU = 277, K_ALTI = 278, K_ALTO = 279, K_ALTP = 280, K_ALTA = 285,
    K_ALTS = 286, K_ALTD = 287, K_ALTH = 290, K_ALTL = 293, K_ALTZ = 299,
    K_ALTX = 300, K_ALTC = 301, K_ALTV = 302, K_F1 = 314,
    K_ALTF = 288, K_ALTG = 289, K_ALTN = 304,
    K_SPGUP = 387, K_SPGDN = 373,   // Shift-PgUp, Shift-PgDn
    K_HOME = 326, K_UP = 327, K_PGUP = 328, K_LEFT = 330, K_RIGHT = 332,
    K_END = 334, K_DOWN = 335, K_PGDN = 336, K_INS = 337, K_DEL = 338,
    K_BACKTAB = 270, K_ALTW = 272, K_F11 = 388, K_F12 = 389,
    K_ALTB = 303, K_ALTJ = 291, K_ALTK = 292, K_ALTM = 305,
    K_ALT1 = 375,
    K_ALT2 = 376,
    K_NUL = 258,       // Ctrl-@ and Ctrl-Space: character 0
    K_UNI = 0x10000,   // K_UNI + u: a typed character u that CP437 does not hold
    // The host terminal's: a mouse report (keymouse tells it), a bracketed
    // paste begins, it ends.
    K_MOUSE = 0x120000, K_PASTE = 0x120001, K_PASTED = 0x120002,
};
// The modifiers held with the key getkey gave last, as bits: K_SHIFT,
// K_ALT, K_CTRL with an extended key (Shift with an Alt letter: its
// capital), K_CMD on an Alt key the command prefix made.
enum { K_SHIFT = 1, K_ALT = 2, K_CTRL = 4, K_CMD = 8 };
int getkey();          // never waits
int getevent();        // getkey with K_MOUSE, K_PASTE and K_PASTED
int keyscan();         // the scan code of the key getkey gave last (Backspace 14, Ctrl-H 35)
int keymods();
// The letter or digit of an Alt key code (K_ALTB 'b', Alt-1 '1'), else 0.
int altchar(int c);
// The last K_MOUSE: the button as the SGR report counts it (0-2, 3 a
// release in the old form, 32 added for a move, 64 the wheel), the column
// and row from 1 on the host terminal, up 1 for a release.
void keymouse(int* button, int* col, int* row, int* up);
int kbhit();           // 1 when a key is waiting
// DOS direct console input without echo: waits for a key; an extended key
// comes as 0 and then its scan code.
int dosgetc();
int dosgetu();         // dosgetc, and K_UNI + u for a character CP437 lacks

// ---- windows (windows.cpp) ----

struct window {
    char sav[4000];    // the background, height rows of width cells
    pc_uni usav[2000]; // and the characters laid beside them
    const char* title;
    int ulc, ulr;      // upper-left corner
    int width, height; // frame included
    int bcolor, tcolor;
    int visible;
};
void makewnd(window* w, int ulc, int ulr, int height, int width, const char* title,
             int bcolor, int tcolor);
void delwnd(window* w);
void clrwnd(window* w);
void frame(int x, int y, int height, int width, int attr, int dbl);

// ---- line editor (editor.cpp) ----

// Reads a line at the cursor into buf (len characters at most, then a 0).
// Returns the count on Enter, -1 on Esc (buf empty then).
int getline(char* buf, int len, int upper);
// Reads a line of Unicode characters at the cursor into buf (len at most,
// taking cols cells at most, then a 0): a wide character takes two cells.
// Left, Right, Home and End move by character, Backspace and Del delete
// one; upper as getline. Returns the count on Enter, -1 on Esc (buf empty
// then).
int getuline(uint32_t* buf, int len, int cols, int upper);

// ---- serial driver (v24ios.cpp, v24pars.cpp, v24sigs.cpp) ----

// A port's receive queue: the ring its line fills (buf, rd, wr, full).
typedef pc_rxring v24queue;
int v24base(int port);                     // UART base address
void v24setintr(int port);
void v24clintr(int port);
int v24qsize(int port);
int v24qempty(int port);
void v24qclear(int port);
int v24qget(int port);
// A byte within `timeout` ticks: 1, or 0 when none came (at once when the
// port's device is gone).
int v24getc(int port, unsigned char* c, int timeout);
// Reads and drops bytes until `quiet` ticks pass without one. On a line
// that does not fall quiet (noise, a wrong speed) it ends as soon as `stop`,
// asked every second, says so; without `stop` (an abort under way) after
// two seconds.
void v24drain(int port, int quiet, int (*stop)() = nullptr);
int v24gets(int port, unsigned char* buf, int max, unsigned char endc);
int v24getarray(int port, unsigned char* buf, int n);
// Copies up to n of the bytes waiting, from the off-th on, and leaves them
// waiting; their count.
int v24peek(int port, int off, unsigned char* buf, int n);
// Drops up to n of the bytes waiting, those a look has shown already; how
// many it dropped.
int v24skip(int port, int n);
// Called with the bytes the program takes from a port's ring, as they are
// taken (by the terminal, a dialog or an engine), so that a script and the
// clients of a shared line see what the screen sees. Null: none.
typedef void (*v24tapfn)(int port, const unsigned char* p, int n);
void v24settap(v24tapfn fn);
void v24putc(int port, unsigned char c);
void v24sends(int port, const char* s);
void v24sendarray(int port, const unsigned char* buf, int n);
void v24printf(int port, const char* fmt, ...);

void v24setcom(int port, long speed, int dbits, int parity, int stopbits);
void v24getcom(int port, long* speed, int* dbits, int* parity, int* stopbits);
// The transfers run on 8N1 at the line's speed and put the old format back.
struct v24fmt {
    long speed;
    int dbits, parity, stopbits;
};
v24fmt v24to8n1(int port);                 // switches to 8N1; the format before
void v24putfmt(int port, const v24fmt* f);
int v24installed(int port);
int v24lineup(int port);   // 1 while the port's device is there
int s1(int port, int mode);    // DTR: 0 off, 1 on, 2 query
int s2(int port, int mode);    // RTS: 0 off, 1 on, 2 query (02h when on)
void v24setflow(int port, int flow);   // 0 none, 1 RTS/CTS, 2 XON/XOFF
int v24getflow(int port);
void v24space(int port);
void v24mark(int port);
void v24sendbreak(int port);
void v24breakfor(int port, int ticks);   // a break of `ticks` ticks

// ---- XMODEM (v24xmds.cpp) ----

enum { SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18 };
typedef int (*xmdabortfn)();                                   // nonzero: stop now
typedef void (*xmdstatfn)(int crc, int blksize, int blkn, int errn);
unsigned short updcrc(unsigned short crc, int c);
unsigned short blkcrc(unsigned short crc, const unsigned char* p, int n);   // updcrc over n bytes
// CRC-32 (reflected, EDB88320h) one byte or n bytes on: the register as it
// runs, without the final complement (start with FFFFFFFFh).
uint32_t updcrc32(uint32_t crc, int c);
uint32_t blkcrc32(uint32_t crc, const unsigned char* p, int n);
// Sends one block and drops what was received meanwhile; xmdsendblk then
// waits up to 10 s for the answer and returns it (0 none).
void xmdputblk(int port, const unsigned char* data, int hdr, int blkn, int len, int crc);
int xmdsendblk(int port, const unsigned char* data, int hdr, int blkn, int len, int crc);
// 0 done, 1 file cannot be opened, 2 given up or cancelled, 3 EOT not
// acknowledged, 5 the port has no device or it went away.
int v24sendxmodem(int port, const char* fname, int ymodem, xmdabortfn abortfn, xmdstatfn statfn);
int xmdrcvblk(int port, unsigned char* buf, int blkn, int* blksize, int crc);
// The rest of a block whose first byte `hdr` (SOH or STX) was read: ACK a
// good block numbered blkn, 22 the one before it again, NAK any other.
int xmdrcvrest(int port, int hdr, unsigned char* buf, int blkn, int* blksize, int crc);
// 0 received, 2 failed or cancelled, 4 file cannot be created or written,
// 5 the port has no device or it went away.
int v24rcvxmodem(int port, const char* fname, int crcopt, xmdabortfn abortfn, xmdstatfn statfn);

// ---- batch transfers (v24ymds.cpp YMODEM, v24zm*.cpp ZMODEM) ----

struct bfile {
    char name[1024];    // as sent; on receive: as received, before the dialog makes it safe
    long long size;     // bytes, -1 when not known
    long long mtime;    // seconds since 1970, 0 when not known
    long long done;     // bytes of this file sent or received so far
    int index, count;   // this file's place in the batch, from 1 (count 0: not known)
    int mode;           // permission bits, 0 when not known
    // Receiver: what the sender asks for a file of the name that exists: 0
    // nothing, 'p' keep it (skip), 'y' overwrite it, 'a' append to it.
    int asks;
};
// What became of a file, for sent and refused.
enum { BFAILED, BDONE, BSKIPPED, BTOOBIG };
// The dialog's side of a batch transfer. The engines do no file naming and
// show nothing: they call these. abort, stat, sent, again and refused may
// be null.
struct bhooks {
    int (*abort)();                            // nonzero: stop now (Esc)
    void (*stat)(const bfile* f, int errn);    // progress, after each block / subpacket
    // Receiver: a file was announced. Returns the file to write into, or
    // null to skip it. *resume: in 1 when the protocol can resume (ZMODEM),
    // out: the offset to go on from (0 from the start; the file then holds
    // that many bytes already, and is open for reading as well).
    FILE* (*open)(bfile* f, long long* resume);
    // Receiver: the file ended; ok 1: complete (size reached), put it in
    // place and set its mtime; 0: failed, leave nothing partial and the old
    // file as it was. Returns 0, or -1 when it could not be put in place (a
    // write error).
    int (*close)(FILE* fp, const bfile* f, int ok);
    // Sender: the file ended: BDONE the far end took all of it, BSKIPPED
    // it skipped it, BFAILED the transfer failed.
    void (*sent)(const bfile* f, int state);
    // Receiver: the part a resume would go on from differs from the
    // sender's. Closes fp as it is and returns the file to write into from
    // the start instead (null: none, the file is skipped).
    FILE* (*again)(FILE* fp, bfile* f);
    // Either end: the file is not sent or received (BTOOBIG: 4 GiB or more,
    // past what ZMODEM's positions carry).
    void (*refused)(const bfile* f, int why);
};
// Results, as the XMODEM engine's: 0 done, 1 a file cannot be opened, 2
// given up or cancelled (the far end told with CANs), 4 a file cannot be
// written (the far end told), 5 the port's device went away (the transfer
// ends within a second, nothing sent), 6 the sender went quiet: no valid
// block or frame for 30 s once it had begun (the receivers). The sender
// sends each name's last part, with no directory.
int v24sendymodem(int port, const char* const* names, int n, int blk1k, const bhooks* h);
int v24rcvymodem(int port, const bhooks* h);
int v24sendzmodem(int port, const char* const* names, int n, const bhooks* h);
int v24rcvzmodem(int port, const bhooks* h);

// ---- directory list (direcs.cpp) ----

struct fid {
    char fname[256];        // the name as the system has it
    long long fsize;        // bytes, 0 for a directory
    unsigned short fdate;   // DOS packed date
    unsigned short ftime;   // DOS packed time
    unsigned char fattr;    // 01h read-only, 02h hidden, 04h system, 10h directory, 20h archive
};
struct direntry {
    fid f;
    int select;
    direntry* prev;
    direntry* next;
};
extern direntry* firstentry;
extern direntry* lastentry;
// Adds the entries of the directory part of `mask` ("X:", a path, or
// nothing for the current directory) whose names fit its last part, except
// "."; *size gets the sum of their sizes. Returns their number; the list is
// merged into, not emptied first.
int getfiles(const char* mask, long long* size);
// Inserts a copy of *f at its place; 0 when no memory is left (the list stays
// as it was).
int addentry(const fid* f);
void delentries();
long long freespace(int drive);    // 0 current drive, 1 A ...; -1 no such drive
// DOS wildcards: "?" one character, "*" the rest of a part; a name without
// a dot is taken as ending in one. Letters compare without case.
int match(const char* name, const char* pattern);
int is_wildc(const char* s);
// The name that the wildcard `pattern` makes of `src` ("*.BAK": FILE.TXT
// gives FILE.BAK). src gets a dot appended when it has no extension, so both
// need room for one more character; dst room for the name built.
void buildfn(char* src, char* pattern, char* dst);

}  // namespace rq5
