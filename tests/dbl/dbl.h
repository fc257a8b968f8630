// dbl.h - the test doubles of the platform: a virtual clock, scripted keys,
// an in-memory line per COM port with a far end the test drives, a recording
// printer and shell, and the screen as a plain cell array.
//
// Time moves only when the code under test waits (pc_wait) or the test
// advances it: a 200-second time-out runs in microseconds. Bytes and keys
// can be scheduled for a virtual time; they are handed over when the clock
// reaches it, at the code's next wait or idle call.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "pc.h"

namespace rq5 {

// Thrown when the code reads a key (blocking) and the script has none left,
// or when virtual time runs on for a week with nothing scheduled: a test
// that would hang fails instead.
struct dbl_stuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by pc_terminate.
struct dbl_terminated {
    int code;
};

// Everything back to power-on; the clock at `ticks` since midnight.
void dbl_reset(uint32_t ticks = 0);

// ---- clock ----
uint64_t dbl_now();                 // virtual ticks since dbl_reset, never wrapping
void dbl_advance(long ticks);       // moves the clock on, handing over what falls due
void dbl_settime(int hour, int min);    // the clock jumps to that time of day
// Called whenever the code waits (pc_wait, a blocking key read that waits for
// a scheduled key): a test looks at the screen while a dialog is up.
// Cleared by dbl_reset.
void dbl_onwait(std::function<void()> f);
// Runs `f` when the clock reaches `tick` (at the code's next wait or idle
// call from then on): a look at the screen in the middle of a dialog.
void dbl_at(uint64_t tick, std::function<void()> f);

// ---- keys ----
unsigned dbl_code(int keycode);     // a getkey code (1..255, 255 + scan) as a keystroke
void dbl_key(int keycode);          // a key typed now
void dbl_keys(const std::string& s);    // characters typed now
void dbl_stroke(unsigned keystroke);    // a keystroke as the BIOS has it (scan * 256 + character)
void dbl_keyat(uint64_t tick, int keycode);   // a key typed at virtual time `tick`
int dbl_keysleft();                 // keys not yet read
int dbl_keyprefix();                // what pc_keyprefix was given last
void dbl_hostinput(int* paste, int* mouse);   // what pc_hostinput was given last
int dbl_hostkeypad();                // what pc_hostkeypad was given last

// ---- lines (the far end of each COM port) ----
void dbl_rx(int port, const std::string& bytes);             // arrive now
void dbl_rxat(int port, uint64_t tick, const std::string& bytes);
std::string dbl_tx(int port);       // what the port sent since the last call
// Called with what the port sends, as it is flushed; it may answer with
// dbl_rx / dbl_rxat.
void dbl_peer(int port, std::function<void(const std::string& sent)> peer);
void dbl_msr(int port, int bits);   // modem status lines: DCD 80h, RI 40h, DSR 20h, CTS 10h
// Called with the control lines (DTR 01h, RTS 02h) each time the port sets them.
void dbl_mcrwatch(int port, std::function<void(int mcr)> watch);
void dbl_lineinit(int port, long speed, int lcr);   // what the device holds before the program
void dbl_linemax(int port, long speed);             // the device refuses speeds beyond it, keeping its own
void dbl_portfail(int port, const char* why);       // the port cannot be opened
struct dbl_linestate {
    bool open;
    long speed;         // as the UART last set it
    int lcr;
    int mcr;            // DTR 01h, RTS 02h
    int setlines;       // how many times the line was set
    int flow;           // 0 none, 1 RTS/CTS, 2 XON/XOFF
};
dbl_linestate dbl_line(int port);
int dbl_rxpending(int port);        // bytes handed to the line but not yet taken by the UART
void dbl_deliver();                 // hand over what is due, now

// ---- screen ----
void dbl_vmode(int mode);           // what pc_vmode answers
int dbl_bells();                    // console bells so far
std::string dbl_row(int row);       // the characters of a screen row as shown (pc_overlay)
int dbl_attr(int col, int row);
// A row of video memory as VT mode shows it, as UTF-8 without its trailing
// blanks: the character laid beside a cell (pc_vramuni) where it holds,
// with its marks, else the cell's CP437 glyph.
std::string dbl_winrow(int row);
// The VT screen: the size pc_vtsize gives (80 x 24 after dbl_reset), a row
// as UTF-8 (each character with its marks) without its trailing blanks (the
// VT overlay's while one is laid over), the VT cursor.
void dbl_vtsize(int cols, int rows);
std::string dbl_vtrow(int row);
pc_cell dbl_vtcell(int col, int row);
struct dbl_vtcur {
    int x, y;
    bool on;       // the VT cursor is to be shown
    bool shown;    // pc_vton(1) is in force
};
dbl_vtcur dbl_vtcursor();
// The cells pc_viewcells laid over the terminal area; null when none.
const pc_cell* dbl_viewcells();
void dbl_viewframe();               // a frame as the renderer would draw it

// ---- printer ----
void dbl_prnstatus(int status);     // what pc_prnstatus answers
std::string dbl_printed();

// ---- shell and signals ----
void dbl_shellresult(int status);   // what pc_shell answers
std::string dbl_shellcmd();         // the last command it was given
int dbl_shells();                   // how often it ran
void dbl_stop();                    // a SIGTERM arrives

// ---- batch mode (share.cpp) ----
std::string dbl_stdout();           // what went to standard output since the last call

// ---- files (pc/dos_*.cpp; the doubles are in disk.cpp) ----
// The next `count` file operations fail with errno `err` (EROFS, EIO,
// ENXIO ...), as a broken disk would make them; 0 ends it.
void dos_inject(int err, int count);
// Free space as a disk of `avail` free blocks of `frsize` bytes would report
// it, for every drive; frsize 0 gives the real figures back.
void dos_fakefree(unsigned long long avail, unsigned long long frsize);
// A new directory for a test, "rq5PREFIX.XXXXXX" under $TMPDIR or /tmp:
// two runs side by side never share one.
std::string dbl_tmpdir(const std::string& prefix);

}  // namespace rq5
