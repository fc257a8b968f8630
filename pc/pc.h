// pc.h - the PC that rq5term runs on.
//
// lib/ and app/ reach the machine only through these functions: text video
// memory, the BIOS keyboard and tick counter, the 8250 UARTs with the 8259,
// the printer, the DOS file, directory and shell services and the
// critical-error interrupt. On Linux they are the modules of pc/; the unit
// tests link the doubles of tests/dbl/ instead (virtual clock, scripted keys,
// in-memory lines, no renderer). The seam is at link time.
//
// Nothing here blocks without a bound except pc_keyread(), and no wait spins:
// every wait sleeps in the kernel until a key, a received byte or a deadline.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace rq5 {

// ---- start and end (pc/term.cpp) ----

// Takes over the host terminal (full screen, raw keys), installs the signal
// handlers. Returns 0, or -1 with a message on stderr when stdin/stdout is no
// terminal of at least the needed kind.
int pc_init();
// Gives the host terminal back as it was. Safe to call more than once.
void pc_exit();
// 1 once SIGTERM, SIGHUP, SIGINT or SIGQUIT arrived, or the host terminal
// went away: the main loop then ends through its normal shutdown steps.
int pc_stopped();
// The exit status for `code`: 128 plus the number of the stop signal once
// one came, as shells give it, else `code`.
int pc_exitcode(int code);
// Ends the process at once with `code` after pc_exit (DOS "terminate").
[[noreturn]] void pc_terminate(int code);

// ---- video (pc/video.cpp) ----

// Text video memory, 80 x 25 cells of attribute * 256 + CP437 character,
// row by row. The renderer draws what changed at idle points.
extern uint16_t pc_vram[2000];
// Beside each cell: the character VT mode shows there instead of the
// cell's CP437 glyph (for names of the file system that CP437 cannot hold).
// An entry counts only while its cell keeps the value it was laid with;
// u 0 is none, pc_uniright the right half of a wide character, mark its
// combining marks (pc_vtmarks).
struct pc_uni {
    uint32_t u;
    uint16_t cell, mark;
};
const uint32_t pc_uniright = 1;
extern pc_uni pc_vramuni[2000];
int pc_vmode();                    // 3 (colour) or 7 (monochrome)
void pc_setcursor(int x, int y);   // BIOS cursor; a row of 25 or more hides it
void pc_getcursor(int* x, int* y);
void pc_bell();                    // the console bell
void pc_redraw();                  // draw every cell again (after a shell)
// Shows rows 0..23 from `rows` (24 x 80 cells) instead of video memory,
// which goes on changing underneath; the cursor is hidden meanwhile. Null
// shows video memory again.
void pc_overlay(const uint16_t* rows);

// The VT terminal's screen, beside the text video memory: rows of cells
// that hold a Unicode code point and its look. The VT terminal holds the
// rows and points pc_vtline at them: pc_vtline[r] is row r (each
// pc_vtmaxcols cells); it scrolls by turning these pointers.
// While pc_vton(1) is in force the renderer shows the VT screen wherever
// pc_vram holds pc_vtclear (so that windows in video memory lie over it),
// pc_vram's row 24 on the host terminal's last row, and the VT cursor.
struct pc_cell {
    uint32_t ch;                   // code point; 0 the right half of a wide character
    uint32_t fg, bg;               // 0-255 (xterm's palette, 0-15 in ANSI order), pc_vtrgb | 0xRRGGBB, or pc_vtdef
    uint8_t attr;                  // pc_vtbold ...
    uint8_t pad = 0;
    uint16_t mark = 0;             // the combining marks after ch (pc_vtmarks), 0 none
};
enum {
    pc_vtbold = 1, pc_vtdim = 2, pc_vtuline = 4, pc_vtblink = 8, pc_vtrev = 16,
    pc_vthide = 32, pc_vtwide = 64,   // pc_vtwide: the left half of a wide character
};
const uint32_t pc_vtdef = 256;     // the default colour: the host terminal's own
const uint32_t pc_vtrgb = 1u << 24;   // a 24-bit colour
const int pc_vtmaxcols = 320, pc_vtmaxrows = 128;
const uint16_t pc_vtclear = 0;     // a video memory cell that lets the VT screen show
extern pc_cell** pc_vtline;        // the rows shown: the VT terminal's screen
void pc_vton(int on);
// The size the VT screen may have: the host terminal less its status row,
// 80 x 24 at least and the maxima above at most.
void pc_vtsize(int* cols, int* rows);
// The VT cursor. The renderer shows it while the BIOS cursor stands at the
// same place within 80 x 24 (a dialog that moves the BIOS cursor elsewhere
// gets its own); `on` 0 hides it.
void pc_vtcursor(int x, int y, int on);
// Shows the VT screen from `cells` (pc_vtmaxrows rows of pc_vtmaxcols
// cells) instead of pc_vtline and the windows over it, which go on
// changing underneath; the status row stays, the cursor is hidden. Null
// shows the VT screen again.
void pc_vtoverlay(const pc_cell* cells);
// Shows `cells` (rows of pc_vtmaxcols cells) as the terminal area of either
// emulation: in VT mode as large as the VT screen, else 80 x 24. Windows
// opened meanwhile show over it: a cell of video memory that differs from
// what it held when the cells were laid goes before them. The cursor shows
// only in such a cell. The screen underneath is kept as it is; null shows
// it again. `frame`, when given, brings the cells up to date before each
// frame is drawn (1 when it changed them); while a view is on, frames come
// at most 20 a second.
void pc_viewcells(const pc_cell* cells, int (*frame)() = nullptr);
// 1 when the user's locale takes UTF-8 (the host terminal then has glyphs
// beyond those of CP437).
int pc_utf8();
// The glyph of each CP437 code as a Unicode code point (00h and 20h blank),
// and the CP437 code 80h-FFh of a Unicode code point, or -1 when it has
// none (pc/keydec.cpp).
extern const uint16_t cp437uni[256];
int unicp437(uint32_t u);
// The columns a character takes on the host terminal: 0, 1 or 2, -1 for
// a control character (pc/vtscreen.cpp, as pc_vtline).
int pc_wcwidth(uint32_t c);
// A VT cell's colour in a palette of n colours (16 or 256, xterm's): its
// number there, or -1 for the default colour (pc/vtscreen.cpp).
int pc_vtcolour(uint32_t c, int n);
uint32_t pc_vtrgbof(int n);        // xterm's colour n of 256 as 0xRRGGBB
// The combining marks of VT cells, kept once for each sequence of them: the
// index of the marks of index m (0 none) with u after them; m itself when
// a cell has pc_vtmarkmax or the table is full.
const int pc_vtmarkmax = 4;
int pc_vtmark(int m, uint32_t u);
int pc_vtmarks(int m, uint32_t* out);   // the marks of index m: their count

// ---- keyboard (pc/keyboard.cpp) ----

// A keystroke is scan code * 256 + character code, as the BIOS gives it;
// pc_keyuni + u is a typed character u that CP437 does not hold.
const unsigned pc_keyuni = 1u << 24;
int pc_keyready();                 // 1 when a keystroke waits; no system call
unsigned pc_keyread();             // takes the next keystroke, sleeping until one comes
// The command prefix (a control character, 0 none): the prefix and a
// letter give Alt with the letter, the prefix twice gives the prefix.
void pc_keyprefix(int c);
// Bits 16-19 of a keystroke: the modifiers held with an extended key
// (xterm's modifier parameter less one; Shift with an Alt letter is its
// capital), and pc_keycmd on an Alt key that the command prefix made.
const unsigned pc_keyshift = 1u << 16, pc_keyalt = 2u << 16, pc_keyctrl = 4u << 16,
               pc_keycmd = 8u << 16;
// Beyond the characters: the host terminal's bracketed paste begins and
// ends, and its mouse reports, pc_keymouse | release << 27 | button << 19 |
// column << 9 | row (button as the SGR form counts it, column and row from
// 1 on the host terminal).
const unsigned pc_keypaste = 0x03000000u, pc_keypasted = 0x03000001u, pc_keymouse = 1u << 31;
// What the host terminal is asked to send beyond keys: bracketed paste
// (paste 1) and mouse reports (mouse 1000 clicks, 1002 and drags, 1003 and
// every move; 0 none). Given back at exit and around a shell.
void pc_hostinput(int paste, int mouse);
// The host terminal's keypad in application mode (1), so that it tells its
// keys from the others, or in its normal mode (0); normal at exit and
// around a shell.
void pc_hostkeypad(int on);

// ---- clock and idle (pc/clock.cpp) ----

const uint32_t pc_dayticks = 1573040;   // BIOS ticks from midnight to midnight
uint32_t pc_ticks();               // BIOS day counter: 0 at local midnight
void pc_clock(int* hour, int* min);      // local time of day
// Milliseconds from some fixed start, coarse (a few ms): the gaps between
// received bytes. Costs no system call.
uint64_t pc_msecs();
// The local date and time to the millisecond: time stamps.
struct pc_time {
    int year, mon, day;            // 2026, 1..12, 1..31
    int hour, min, sec, ms;
};
void pc_localtime(pc_time* t);
// The DOS idle call: flushes what waits to be sent and draws the screen when
// a frame is due (at most about 60 a second). Never sleeps.
void pc_idle();
// Sleeps until a key, a received byte, a line event, or `ticks` ticks have
// passed (0 or less: no sleep). Flushes the transmit buffers and draws the
// screen first.
void pc_wait(long ticks);

// ---- UART and interrupt controller (pc/uart.cpp) ----

// The line of each COM index, as calls. A line backend per COM index
// stands behind it (pc/line.h); the port is opened at its first use.
//
// Speed in bits per second, any the device takes (0: none); data bits 5-8;
// parity 0 none, 1 even, 2 odd, 3 mark, 4 space; stop bits 1 or 2.
void pc_setline(int port, long speed, int dbits, int parity, int stopbits);
void pc_getline(int port, long* speed, int* dbits, int* parity, int* stopbits);
// The control lines: DTR 01h, RTS 02h.
void pc_setctl(int port, int ctl);
int pc_getctl(int port);
// The modem lines: DCD 80h, RI 40h, DSR 20h, CTS 10h.
int pc_modem(int port);
// Flow control: 0 none, 1 RTS/CTS, 2 XON/XOFF, applied by the device.
void pc_setflow(int port, int flow);
int pc_getflow(int port);
// The break signal on (1) or off (0).
void pc_setbreak(int port, int on);
// The receive side's queue was cleared: what the line holds for it goes
// too (the system's buffer, a device server's), and the backend's bytes
// in hand. What waits to be sent goes after it.
void pc_purge(int port);

// The 8250 registers at the COM port addresses (3F8h, 2F8h, 3E8h, 2E8h),
// and the 8259 at 20h and 21h, as views of the calls above, for a program
// that reads the UART itself: the transmitter takes bytes, and the divisor
// latch, line and modem control registers follow the line. The line status
// register shows the line errors the line reports (overrun 02h, parity
// 04h, framing 08h, break 10h) until it is read. Registers are the
// program's own: one thread at a time, and a receive handler its own RBR,
// LSR and IIR.
int pc_inb(int addr);
void pc_outb(int addr, int value);
// Writes n bytes to one address one after the other, as the string output
// instruction does: a block for the transmitter in one call.
void pc_outsb(int addr, const uint8_t* p, int n);
// Reads up to n received bytes from a receive handler's RBR at once, as the
// string input instruction does from a FIFO while data is ready: how many
// (0 outside the handler, or with DLAB set). A byte that came with a line
// error comes alone, so the line status read after it shows the error.
int pc_insb(int addr, uint8_t* p, int n);
// Interrupt vectors 0Bh (IRQ 3) and 0Ch (IRQ 4). A handler at the vector
// of a port whose receive interrupt is let through (IER 01h, OUT2, the
// mask) gets the port's received runs in place of its ring, on the thread
// that delivers them, and reads them at RBR; what it leaves stays with the
// line until IER, OUT2, the mask or the vector is written again.
typedef void (*pc_isr)();
pc_isr pc_getvect(int vec);
void pc_setvect(int vec, pc_isr handler);
// The receive side held off (pc_cli) and let go on (pc_sti): no run goes
// into a ring or to a handler between them. They do not nest.
void pc_cli();
void pc_sti();
// What stopped a port from opening ("COM1 /dev/ttyUSB0: in use by PID 42"),
// handed out once; null when there is nothing (new) to tell.
const char* pc_portmsg(int port);
// 1 while the port has a device that is there: 0 when it has none, its
// device could not be opened, or the device went away (an unplugged
// adapter, a pty whose other end closed) and is not back.
int pc_portup(int port);
// 1 when the port's device tells carrier detect; 0 when it has no such
// line to tell (a pty, a serial device without modem lines).
int pc_portdcd(int port);
// The device behind a COM index as the settings name it ("/dev/ttyUSB0",
// "loop", "tcp:host:23", "modem"), or "" when it has none.
const char* pc_portdev(int port);
// Gives COM index `port` the device `dev` over its setting (the command
// line's DEVICE); before the port is first used.
void pc_setportdev(int port, const char* dev);
// A serial port of this machine, as --list shows it.
struct pc_serialport {
    char dev[64];       // "/dev/ttyUSB0"
    char id[256];       // its /dev/serial/by-id name, "" when it has none
    char driver[32];    // the kernel's driver ("ftdi_sio", "serial"), "" unknown
    long holder;        // PID of a process that holds it, 0 when none does
};
// The serial ports found, in the order COM1 ... take them: how many (at
// most max) were written to out.
int pc_serialports(pc_serialport* out, int max);

// Bytes in each port's receive ring.
const int pc_rxqsize = 2048;

// Receive indices shared by the line and the program: one whole 16-bit
// value, stored after the data it publishes and read before the data it
// guards. Each has a cache line of its own, so that the two sides do not
// take the line from each other on every byte.
struct alignas(64) pc_index {
    std::atomic<int16_t> v{0};
    int16_t get() const { return v.load(std::memory_order_acquire); }
    void set(int16_t n) { v.store(n, std::memory_order_release); }
    // In one order with every other side's: a side that marks its index
    // and then looks at the other's sees the other's mark, or the other
    // sees its own. For the last look before one side waits for the other.
    void mark(int16_t n) { v.exchange(n, std::memory_order_seq_cst); }
    int16_t look() const { return v.load(std::memory_order_seq_cst); }
};

// A port's receive ring. The line copies each run of received bytes into
// it as far as it has room, and alone moves wr, never up to rd; the
// program alone moves rd. When the line finds no room it sets `full` and
// holds the rest, and the system holds what comes after: nothing is lost.
struct pc_rxring {
    unsigned char buf[pc_rxqsize];
    pc_index rd;      // next byte to hand out
    pc_index wr;      // next free slot
    pc_index full;    // the line holds bytes for want of room
};
// The ring that the port's received bytes go to from now on; null: the
// line holds them. Called with the receive side held off (pc_cli).
void pc_setrx(int port, pc_rxring* r);
// The program made room in a ring that the line found full: the line goes
// on, on this thread where it can. Never with the receive side held off.
void pc_rxroom(int port);

// ---- the shared line (pc/share.cpp) ----

// A listening socket through which other programs share the line: every
// client gets what the line receives from its connect on, and what it
// writes goes to the line, one whole write at a time. "unix:PATH" (mode
// 0600, removed at every exit), "inet:PORT" (on 127.0.0.1) or
// "inet:HOST:PORT". At most pc_sharemax clients; one that stops reading
// is dropped once its bounded buffer is full, so it never holds the line
// up. A socket opened before is closed first. 0, or -1 with the reason
// in err.
const int pc_sharemax = 16;
int pc_shareopen(const char* spec, char* err, int errlen);
void pc_shareclose();                // every client closed, a unix socket removed
// Takes waiting connects, then one write of one client (at most max
// bytes, clients in turn): its length, 0 when none waits.
int pc_shareread(unsigned char* buf, int max);
int pc_sharebusy();                  // 1 while more may wait than pc_shareread took
// The line's received bytes for every client. Written out in runs; what
// is left goes at pc_shareflush (the loop's idle pass) or when a client
// has room again.
void pc_sharesend(const unsigned char* p, int n);
void pc_shareflush();
int pc_shareclients();               // clients now; -1 when there is no socket
const char* pc_sharemsg();           // a client came, left or was dropped: once each; else null

// ---- batch mode (pc/term.cpp) ----

// Instead of pc_init for a run without the full screen: the signal
// handlers and the exit hooks, but no curses and no keyboard reader;
// standard input is then the program's own. 0.
int pc_initbatch();
// Up to n bytes of standard input (batch mode): the count, 0 when none
// is ready now, -1 at its end. Its arrival wakes pc_wait.
int pc_stdin(unsigned char* buf, int n);
// Writes all n bytes to standard output (batch mode), waiting while it is full.
void pc_stdout(const void* p, int n);

// ---- printer (pc/printer.cpp) ----

int pc_prnstatus();                // BIOS printer status: 10h selected, 20h out of paper
void pc_prnchar(int c);            // print one character on LPT1

// ---- DOS services (pc/dos_files.cpp, dos_download.cpp, dos_drives.cpp) ----

// Critical-error interrupt 24h: the handler gets the DOS error code and
// answers 0 ignore, 1 retry, 2 terminate.
typedef int (*pc_harderr)(int code);
pc_harderr pc_get24();
void pc_set24(pc_harderr handler);

// Files. Names are taken as typed, case kept. A failure with a device error
// goes through the critical-error handler first: ignore gives the failure
// back to the caller, retry repeats the call, terminate ends the program.
// pc_ignored() is 1 when the last failure given back was answered so.
int pc_ignored();
FILE* pc_fopen(const char* name, const char* mode);
size_t pc_fread(void* buf, size_t size, size_t n, FILE* f);
size_t pc_fwrite(const void* buf, size_t size, size_t n, FILE* f);
int pc_fflush(FILE* f);
int pc_fclose(FILE* f);
int pc_remove(const char* name);
int pc_rename(const char* from, const char* to);
long long pc_fsize(const char* name);    // length in bytes, -1 when it cannot be read
long long pc_fmtime(const char* name);   // last change, seconds since 1970; -1 when unknown
int pc_setmtime(const char* name, long long t);   // 0 done, -1 refused
int pc_fmode(const char* name);                  // permission bits, -1 when unknown
// The directory a file's name is in, absolute ("/home/user/in"): 0 done,
// -1 when it cannot be found or buf is too short.
int pc_fdir(const char* name, char* buf, int len);
// Gives a received file the sender's permission bits less the umask, and
// never more than read and write for all: 0 done, -1 refused.
int pc_setmode(const char* name, int mode);
// What a name is, found without opening it (a pipe's open waits for its
// other end): 1 a regular file, 2 a directory, 3 another thing (a pipe, a
// device, a socket), 0 nothing yet, -1 nothing, and the directory it
// would be in is missing or is no directory. A link counts as what it
// names.
int pc_ftype(const char* name);

// Received files: one appears under its name only when it is whole, so
// that a failure or a kill at any moment leaves the old file of that name
// as it was, or no file, and nothing beside it.
//
// pc_dlopen opens a file for writing that has no name yet, in the
// directory of `name`; a name that is a symbolic link is replaced itself,
// never written through. Null with errno when it cannot be made: EISDIR
// when `name` is a directory, EINVAL when it is another thing than a
// regular file (a pipe, a device), else the system's reason (ENOENT: no
// such directory). A few such files can be open at once.
FILE* pc_dlopen(const char* name);
// Writes out what waits, then gives the file its name, replacing an old
// file of the name (whose permissions it takes) in one step. Closes the
// file either way. 0 done; -1 with errno: nothing under the name changed.
int pc_dlkeep(FILE* f);
// Closes the file and leaves nothing of it.
void pc_dldrop(FILE* f);
// Where the file system cannot make a file without a name, the file is
// named ".NAME.~rq5-PID" until it is kept or dropped: removes those of
// processes that are gone from directory `dir` ("" the current one).
// pc_dlopen does it for its own directory.
void pc_dlsweep(const char* dir);
// What is under a download's name, looked at without opening it or
// following a link: kind 0 nothing, 1 a regular file, 2 a directory, 3
// another thing (a pipe, a device, a socket), 4 a symbolic link (to: where
// it points, as it says, whether or not anything is there); -1 nothing,
// and the directory it would be in is missing. For a regular file: its
// size, whether the program may read it, and whether the program has it
// open itself (the usage log, the printer's file) under any name.
struct pc_dlinfo {
    int kind;
    long long size;
    int readable;
    int inuse;
    char to[256];
};
void pc_dlstat(const char* name, pc_dlinfo* d);

// Directory search: the entries of one directory, one by one ("." left out,
// ".." kept but in the root of a drive, dot files count as hidden, directory
// and read-only from the mode, the size of a directory 0). Matching names
// against a mask is the caller's business.
struct pc_ffblk {
    char name[256];                // the entry's name as Linux has it
    long long size;
    unsigned short date, time;     // DOS packed date and time
    unsigned char attr;            // 01h read-only, 02h hidden, 10h directory
    void* dir;                     // search state
    char path[1024];               // the directory searched
    int root;                      // 1 when it is a drive's root, which has no ".."
};
// Paths: "X:" is drive X's current directory, "X:/..." (or "X:\...") a path
// from its root, "X:name" one from its current directory; backslashes count
// as separators. A path without a drive letter is the system's own, absolute
// or from the working directory.
//
// First entry of directory `dir` ("" is the current one). 0 when an entry
// was found; -1 when there is none or the directory cannot be read. The
// search closes by itself when it returns -1.
int pc_findfirst(const char* dir, pc_ffblk* f);
int pc_findnext(pc_ffblk* f);      // 0 when a further entry was found
void pc_findclose(pc_ffblk* f);    // ends a search early
// Drives: A = 0 ... Z = 25, each a directory (RQ5TERM_DRIVE_A ... Z; C: is /
// unless set). The current drive is the one that holds the working
// directory; each drive keeps its own current directory.
int pc_getdisk();                  // current drive
// 0 done; -1 no such drive, -2 its directory is missing or is no
// directory (nothing changes either way).
int pc_setdisk(int drive);
// The current directory of a drive (0 current, 1 A, 2 B ...) as the system
// names it ("/home/user/work"). 0 done, -1 no such drive or buf too short.
int pc_getcwd(int drive, char* buf, int len);
// Changes the current directory; one with a drive letter changes that
// drive's own. 0 done, -1 refused (nothing changes).
int pc_chdir(const char* path);
long long pc_freespace(int drive); // free bytes, 0 current, 1 A ...; -1 no drive

// The environment: gives setting `name` the value `value` unless the
// environment holds one already (a configuration file beneath it).
void pc_setdefault(const char* name, const char* value);
// Makes a directory and those above it that are missing: 0 done (or there
// already), -1 with errno.
int pc_mkdirs(const char* path);

// ---- command interpreter (pc/shell.cpp) ----

// Runs `cmd` (empty: an interactive shell) through $COMSPEC, else $SHELL,
// else /bin/sh, on the restored host terminal; full screen again afterwards.
// Returns 0 when the interpreter ran, else its failure status.
int pc_shell(const char* cmd);

}  // namespace rq5
