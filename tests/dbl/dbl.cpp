// dbl.cpp - the doubles of pc/term, video, keyboard, clock, ports, printer
// and shell (see dbl.h).
#include "dbl.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "line.h"

namespace rq5 {

namespace {

// Runs the program on a virtual clock, feeding it scripted keys, port bytes and calls, and keeps
// what it sends, prints and shows. Three queues in order of tick hold what is to come. When
// entries fall due, dueinput moves keys to the key buffer and bytes to their line's held queue,
// and runs calls; handover then offers the held bytes to the UART. Output goes the other way, from
// uart_flush through mwrite to the test's peer. The state is shared by the whole process, and
// dbl_reset puts the clock, queues and lines back.
struct rxevent {
    uint64_t tick;
    int port;
    std::string bytes;
};
struct keyevent {
    uint64_t tick;
    unsigned key;
};
struct callevent {
    uint64_t tick;
    std::function<void()> f;
};
// One port's device together with its far end. The init values are what the device holds before it
// is opened; mopen copies them to speed and lcr. The rest outlives closing and reopening, until
// dbl_reset puts a fresh memline in its place.
struct memline {
    bool open = false;
    bool fail = false;
    std::string why;
    long initspeed = 9600;
    int initlcr = 0x03;
    long maxspeed = 0;          // a faster speed is refused; 0 none is
    long speed = 0;
    int lcr = 0;
    int mcr = 0;
    int setlines = 0;
    int flow = 0;
    int msr = 0;
    std::string tx;
    std::function<void(const std::string&)> peer;
    std::function<void(int)> mcrwatch;
    std::deque<unsigned char> held;   // handed over, not yet taken
    bool paused = false;              // the UART left a byte: wait for resume, as a device does
};

uint64_t now;                 // virtual ticks since reset
uint32_t base;                // day ticks at reset
std::vector<rxevent> rxq;     // scheduled arrivals, in order of time
std::vector<keyevent> keyq;
std::vector<callevent> callq;
std::deque<unsigned> keys;    // typed, waiting in the key buffer
memline lines[4];
int vmodev = 3;
int vtcols = 80, vtrows = 24, vtcx, vtcy, vtcuron, vtshown;   // the VT screen
int curx, cury;
int bells;
int prnst = 0x90;
std::string printed;
int shellst;
std::string shellcmd;
int shells;
bool stopped;
const uint16_t* overlay;       // pc_overlay
const pc_cell* vtoverlay;      // pc_vtoverlay
const pc_cell* viewcells;      // pc_viewcells
int (*viewframe)();
uint64_t quiet;               // ticks waited with nothing scheduled
bool woke;                    // something came since the last wait, as the real wake-up says
std::function<void()> onwait;

// Hands over what is due at the present tick without moving the clock. Only the front of each
// queue is looked at, so the queues must stay sorted. Arrivals do not set woke here: handover
// does, once the UART has really taken a byte.
void dueinput() {
    while (!keyq.empty() && keyq.front().tick <= now) {
        woke = true;
        keys.push_back(keyq.front().key);
        keyq.erase(keyq.begin());
    }
    while (!rxq.empty() && rxq.front().tick <= now) {
        rxevent e = rxq.front();
        rxq.erase(rxq.begin());
        for (unsigned char c : e.bytes) lines[e.port].held.push_back(c);
    }
    while (!callq.empty() && callq.front().tick <= now) {
        // The call is taken off the queue before it runs, because it may itself schedule calls and
        // so change callq. One it adds for a tick already reached runs in this same loop; bytes it
        // adds wait for the next dueinput.
        std::function<void()> f = std::move(callq.front().f);
        callq.erase(callq.begin());
        f();
    }
}

// Hands held bytes to the UART; returns whether any was taken.
bool handover() {
    bool any = false;
    for (int p = 0; p < 4; p++) {
        memline& l = lines[p];
        while (!l.paused && !l.held.empty()) {
            unsigned char c = l.held.front();
            // One byte at a time, and popped only after the UART took it. A refused byte stays at
            // the front and is offered again after mresume, so none is lost or out of order.
            if (uart_rx(p, &c, 1) != 1) {
                l.paused = true;
                break;
            }
            l.held.pop_front();
            any = true;
            woke = true;
        }
    }
    return any;
}

// The tick of the earliest scheduled entry, or UINT64_MAX when there is none. Typed keys and held
// bytes do not count, as they have already arrived.
uint64_t nextevent() {
    uint64_t t = UINT64_MAX;
    if (!rxq.empty()) t = rxq.front().tick;
    if (!keyq.empty()) t = std::min<uint64_t>(t, keyq.front().tick);
    if (!callq.empty()) t = std::min<uint64_t>(t, callq.front().tick);
    return t;
}

// ---- the in-memory line backend ----

int mopen(int port, const char*, char* err, int errlen) {
    memline& l = lines[port];
    if (l.fail) {
        snprintf(err, errlen, "%s", l.why.c_str());
        return -1;
    }
    l.open = true;
    l.speed = l.initspeed;
    l.lcr = l.initlcr;
    return 0;
}
void mclose(int port) { lines[port].open = false; }
void mgetline(int port, long* speed, int* lcr) {
    *speed = lines[port].speed;
    *lcr = lines[port].lcr;
}
void msetline(int port, long speed, int lcr) {
    memline& l = lines[port];
    // A refused speed leaves the old one standing, which the program can see through mgetline.
    // With maxspeed 38400 and speed 9600, a request for 115200 keeps 9600, while the new lcr is
    // still taken and the call counted.
    if (!l.maxspeed || speed <= l.maxspeed) l.speed = speed;
    lines[port].lcr = lcr;
    lines[port].setlines++;
}
void msetmcr(int port, int mcr) {
    lines[port].mcr = mcr;
    if (lines[port].mcrwatch) lines[port].mcrwatch(mcr);
}
int mmsr(int port) { return lines[port].msr; }
void mwrite(int port, const uint8_t* p, int n) {
    std::string s((const char*)p, n);
    // Recorded before the peer is called, so a peer that asks for dbl_tx finds these bytes there.
    // What it answers with dbl_rx goes into rxq and reaches the UART at a later dueinput and
    // handover, not inside this write.
    lines[port].tx += s;
    if (lines[port].peer) lines[port].peer(s);
}
void mresume(int port) { lines[port].paused = false; }
void msetflow(int port, int flow) { lines[port].flow = flow; }

// The initialiser goes by position, so the functions must stand in the order of the members of
// lineops.
const lineops memops = {"mem", mopen, mclose, mgetline, msetline, msetmcr, mmsr, mwrite, mresume, msetflow};
const char* memdevs[4] = {"mem:COM1", "mem:COM2", "mem:COM3", "mem:COM4"};

}  // namespace

// ---- dbl.h ----

void dbl_reset(uint32_t ticks) {
    // Comes before the lines are replaced, so that whatever closing does to them through memops is
    // wiped as well.
    uart_closeall();
    now = 0;
    base = ticks % pc_dayticks;
    rxq.clear();
    keyq.clear();
    callq.clear();
    keys.clear();
    for (auto& l : lines) l = memline();
    vmodev = 3;
    curx = cury = 0;
    bells = 0;
    prnst = 0x90;
    printed.clear();
    shellst = 0;
    shellcmd.clear();
    shells = 0;
    stopped = false;
    quiet = 0;
    woke = false;
    onwait = nullptr;
    std::memset(pc_vram, 0, sizeof pc_vram);
    std::memset(pc_vramuni, 0, sizeof pc_vramuni);
    overlay = nullptr;
    vtoverlay = nullptr;
    viewcells = nullptr;
    viewframe = nullptr;
    vtcols = 80;
    vtrows = 24;
    vtcx = vtcy = vtcuron = vtshown = 0;
    pc_set24(nullptr);
}

uint64_t dbl_now() { return now; }

// Steps from event to event rather than straight to the end, so that each call sees the clock at
// its own tick. From 100 with 50 ticks and events at 120 and 150, the clock stops at 120, then at
// 150. Negative ticks count as 0.
void dbl_advance(long ticks) {
    uint64_t end = now + (ticks > 0 ? ticks : 0);
    for (;;) {
        dueinput();
        handover();
        uint64_t t = nextevent();
        if (t > end) break;
        // An event may have been scheduled for a tick already past; the clock must not go back to
        // it.
        now = std::max(now, t);
    }
    now = end;
    dueinput();
    handover();
}

void dbl_onwait(std::function<void()> f) { onwait = std::move(f); }

void dbl_settime(int hour, int min) {
    // The first tick of that minute, so that the clock reads it back.
    uint64_t day = ((uint64_t)(hour * 3600 + min * 60) * pc_dayticks + 86399) / 86400;
    uint32_t cur = pc_ticks();
    // The distance is taken modulo a day, so the clock only goes forward: from 23:00 to 1:00 is
    // two hours on, and to the present tick is 0. Events jumped over are not run here; they fall
    // due together at the next dueinput.
    uint64_t step = (day + pc_dayticks - cur) % pc_dayticks;
    now += step;
}

void dbl_at(uint64_t tick, std::function<void()> f) {
    callevent e{tick, std::move(f)};
    // upper_bound puts the new call behind those of the same tick, so calls for one tick run in
    // the order they were scheduled. dbl_keyat and dbl_rxat keep their queues the same way.
    auto it = std::upper_bound(callq.begin(), callq.end(), e,
                               [](const callevent& a, const callevent& b) { return a.tick < b.tick; });
    callq.insert(it, std::move(e));
}

unsigned dbl_code(int keycode) {
    if (keycode >= 0x10000) return pc_keyuni + (unsigned)(keycode - 0x10000);
    // A scan code goes into the high byte with a zero character below it: 255 + 59 gives 59 << 8,
    // which is 0x3B00.
    if (keycode > 255) return (unsigned)(keycode - 255) << 8;
    return (unsigned)keycode;
}
void dbl_key(int keycode) {
    keys.push_back(dbl_code(keycode));
    woke = true;
}
void dbl_stroke(unsigned keystroke) {
    keys.push_back(keystroke);
    woke = true;
}
void dbl_keys(const std::string& s) {
    // Each byte is one keystroke. Reading it as unsigned char keeps bytes from 0x80 up from being
    // sign-extended into a false scan code.
    for (unsigned char c : s) keys.push_back(c);
    woke = true;
}
void dbl_keyat(uint64_t tick, int keycode) {
    keyevent e{tick, dbl_code(keycode)};
    auto it = std::upper_bound(keyq.begin(), keyq.end(), e,
                               [](const keyevent& a, const keyevent& b) { return a.tick < b.tick; });
    keyq.insert(it, e);
}
int dbl_keysleft() { return (int)(keys.size() + keyq.size()); }

// Goes through the queue even though it is due at once, so it stays behind bytes scheduled earlier
// for this tick or before, and the UART is not entered from the test's call.
void dbl_rx(int port, const std::string& bytes) { dbl_rxat(port, now, bytes); }
void dbl_rxat(int port, uint64_t tick, const std::string& bytes) {
    rxevent e{tick, port, bytes};
    auto it = std::upper_bound(rxq.begin(), rxq.end(), e,
                               [](const rxevent& a, const rxevent& b) { return a.tick < b.tick; });
    rxq.insert(it, e);
}
std::string dbl_tx(int port) {
    // Flushed first, so that bytes the UART still buffers are counted as sent; the swap then
    // empties the record for the next call.
    uart_flush();
    std::string s;
    s.swap(lines[port].tx);
    return s;
}
void dbl_peer(int port, std::function<void(const std::string&)> peer) { lines[port].peer = peer; }
void dbl_msr(int port, int bits) { lines[port].msr = bits; }
void dbl_mcrwatch(int port, std::function<void(int)> watch) { lines[port].mcrwatch = watch; }
void dbl_lineinit(int port, long speed, int lcr) {
    lines[port].initspeed = speed;
    lines[port].initlcr = lcr;
}
void dbl_linemax(int port, long speed) { lines[port].maxspeed = speed; }
void dbl_portfail(int port, const char* why) {
    lines[port].fail = true;
    lines[port].why = why;
}
dbl_linestate dbl_line(int port) {
    uart_flush();
    const memline& l = lines[port];
    return {l.open, l.speed, l.lcr, l.mcr, l.setlines, l.flow};
}
// Counts held bytes and also those scheduled for later ticks, so it reaches 0 only when the whole
// script for the port has been taken.
int dbl_rxpending(int port) {
    int n = (int)lines[port].held.size();
    for (auto& e : rxq)
        if (e.port == port) n += (int)e.bytes.size();
    return n;
}
void dbl_deliver() {
    uart_flush();
    dueinput();
    handover();
}

void dbl_vmode(int mode) { vmodev = mode; }
int dbl_bells() { return bells; }
// A cell as the screen shows it: the overlay's where one is laid over.
static uint16_t shown(int col, int row) { return overlay && row < 24 ? overlay[row * 80 + col] : pc_vram[row * 80 + col]; }

// Gives always 80 bytes of CP437, with trailing blanks kept and a zero cell as a NUL byte. A cell
// of 0x1F41 gives 'A' here and 0x1F from dbl_attr.
std::string dbl_row(int row) {
    std::string s;
    for (int i = 0; i < 80; i++) s += (char)(shown(i, row) & 0xFF);
    return s;
}
int dbl_attr(int col, int row) { return shown(col, row) >> 8; }

void dbl_prnstatus(int status) { prnst = status; }
std::string dbl_printed() { return printed; }

void dbl_shellresult(int status) { shellst = status; }
std::string dbl_shellcmd() { return shellcmd; }
int dbl_shells() { return shells; }
void dbl_stop() { stopped = true; }

// ---- pc.h: term ----

int pc_init() { return 0; }
void pc_exit() {}
int pc_stopped() { return stopped; }
int pc_exitcode(int code) { return stopped ? 128 + 15 : code; }   // dbl_stop is a SIGTERM
// The throw keeps the promise not to return to the caller, while the test can catch it and read
// the code.
void pc_terminate(int code) { throw dbl_terminated{code}; }

// ---- pc.h: video ----

uint16_t pc_vram[2000];
pc_uni pc_vramuni[2000];
void pc_vton(int on) { vtshown = on; }
void pc_vtsize(int* cols, int* rows) {
    *cols = vtcols;
    *rows = vtrows;
}
void pc_vtoverlay(const pc_cell* cells) { vtoverlay = cells; }
void pc_viewcells(const pc_cell* cells, int (*frame)()) {
    viewcells = cells;
    viewframe = frame;
}
void dbl_viewframe() {
    if (viewcells && viewframe) viewframe();
}
int pc_utf8() { return 1; }
const pc_cell* dbl_viewcells() { return viewcells; }
void pc_vtcursor(int x, int y, int on) {
    vtcx = x;
    vtcy = y;
    vtcuron = on;
}
void dbl_vtsize(int cols, int rows) {
    vtcols = cols;
    vtrows = rows;
}
dbl_vtcur dbl_vtcursor() { return {vtcx, vtcy, vtcuron != 0, vtshown != 0}; }
// The overlay is one flat array whose rows are pc_vtmaxcols apart, whatever width dbl_vtsize set;
// the VT screen itself is reached through one pointer per row.
pc_cell dbl_vtcell(int col, int row) { return vtoverlay ? vtoverlay[row * pc_vtmaxcols + col] : pc_vtline[row][col]; }
namespace {
// Appends one code point in one to four bytes, the lead byte telling the length. U+00E9 becomes C3
// A9: 0xC0 | 3, then 0x80 | 0x29.
void utf8(std::string& s, uint32_t u) {
    if (u < 0x80) {
        s += (char)u;
    } else if (u < 0x800) {
        s += (char)(0xC0 | u >> 6);
        s += (char)(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += (char)(0xE0 | u >> 12);
        s += (char)(0x80 | (u >> 6 & 0x3F));
        s += (char)(0x80 | (u & 0x3F));
    } else {
        s += (char)(0xF0 | u >> 18);
        s += (char)(0x80 | (u >> 12 & 0x3F));
        s += (char)(0x80 | (u >> 6 & 0x3F));
        s += (char)(0x80 | (u & 0x3F));
    }
}
}  // namespace
std::string dbl_vtrow(int row) {
    std::string s;
    for (int c = 0; c < vtcols; c++) {
        const pc_cell& x = vtoverlay ? vtoverlay[row * pc_vtmaxcols + c] : pc_vtline[row][c];
        if (x.ch == 0) continue;   // the right half of a wide character
        utf8(s, x.ch);
        uint32_t m[pc_vtmarkmax];
        for (int i = 0, n = pc_vtmarks(x.mark, m); i < n; i++) utf8(s, m[i]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string dbl_winrow(int row) {
    std::string s;
    for (int i = row * 80; i < row * 80 + 80; i++) {
        const pc_uni& e = pc_vramuni[i];
        // A laid character counts only while the cell under it still has the value it was laid
        // over. Once the program writes another value there, the entry is stale and the cell's own
        // glyph shows.
        bool laid = e.u && e.cell == pc_vram[i];
        if (laid && e.u == pc_uniright) {
            // the right half of a wide character, a blank without its left
            const pc_uni& l = pc_vramuni[i - 1];
            // The left half must be in the same row, still hold, and be two columns wide. For a
            // wide character in columns 4 and 5, column 5 adds nothing; if column 4 is
            // overwritten, column 5 becomes a blank, so the columns after it stay in place.
            bool wide = i % 80 && l.u > pc_uniright && l.cell == pc_vram[i - 1] && pc_wcwidth(l.u) == 2;
            if (!wide) s += ' ';
            continue;
        }
        utf8(s, laid ? e.u : cp437uni[pc_vram[i] & 0xFF]);
        uint32_t m[pc_vtmarkmax];
        for (int k = 0, n = laid ? pc_vtmarks(e.mark, m) : 0; k < n; k++) utf8(s, m[k]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
int pc_vmode() { return vmodev; }
void pc_setcursor(int x, int y) {
    curx = x;
    cury = y;
}
void pc_getcursor(int* x, int* y) {
    *x = curx;
    *y = cury;
}
void pc_bell() { bells++; }
void pc_redraw() {}
void pc_overlay(const uint16_t* rows) { overlay = rows; }

// ---- pc.h: keyboard ----

// After a stop signal the keyboard gives Esc for ever, as the real one
// does, so that every dialog closes.
// The keys of a test are keystrokes already: the prefix is only kept.
static int keyprefixv;
void pc_keyprefix(int c) { keyprefixv = c; }
int dbl_keyprefix() { return keyprefixv; }
static int hostpaste, hostmouse;
void pc_hostinput(int paste, int mouse) {
    hostpaste = paste;
    hostmouse = mouse;
}
static int hostkeypadv;
void pc_hostkeypad(int on) { hostkeypadv = on; }
int dbl_hostkeypad() { return hostkeypadv; }
void dbl_hostinput(int* paste, int* mouse) {
    *paste = hostpaste;
    *mouse = hostmouse;
}

int pc_keyready() {
    dueinput();
    return stopped || !keys.empty();
}
// A blocking read: it moves the clock on until a key is due. Only keys in keyq can keep it
// waiting; when none is left it throws, even if calls are still scheduled.
unsigned pc_keyread() {
    if (stopped) return 27;
    for (;;) {
        dueinput();
        if (!keys.empty()) {
            quiet = 0;
            unsigned k = keys.front();
            keys.pop_front();
            return k;
        }
        if (keyq.empty()) throw dbl_stuck("a key is read, and the script has none left");
        if (onwait) onwait();
        uart_flush();
        uint64_t t = keyq.front().tick;
        // A call due before the key gets its own stop. With a key at 500 and a call at 300, the
        // clock goes to 300, the next round runs the call, and a further round goes on to 500.
        // Port arrivals make no stop of their own and are handed over at the next one.
        if (!callq.empty()) t = std::min(t, callq.front().tick);
        now = std::max(now, t);
        handover();
    }
}

// ---- pc.h: clock and idle ----

uint32_t pc_ticks() { return (uint32_t)((base + now) % pc_dayticks); }

void pc_clock(int* hour, int* min) {
    // Widened first, since from tick 49711 on the product with 86400 no longer fits 32 bits.
    uint64_t secs = (uint64_t)pc_ticks() * 86400 / pc_dayticks;
    *hour = (int)(secs / 3600);
    *min = (int)(secs / 60 % 60);
}

// A tick is 65536 periods of the timer chip's 1193180 Hz.
uint64_t pc_msecs() { return now * 65536000 / 1193180; }

// The first of January 2000, at the virtual time of day.
void pc_localtime(pc_time* t) {
    uint64_t ms = (uint64_t)pc_ticks() * 86400000 / pc_dayticks;
    *t = {2000, 1, 1, (int)(ms / 3600000), (int)(ms / 60000 % 60), (int)(ms / 1000 % 60), (int)(ms % 1000)};
}

// Flushing comes first so that a peer's immediate answer is queued in time for dueinput and
// handover to deliver it in this same call. The clock does not move.
void pc_idle() {
    uart_flush();
    dueinput();
    handover();
}

// Waits at most the given ticks and ends early at the next scheduled event. From 1000 with 18
// ticks, an event at 1005 ends it at 1005; with none before 1018 it ends at 1018.
void pc_wait(long ticks) {
    if (onwait) onwait();
    uart_flush();
    dueinput();
    handover();
    bool w = woke;
    woke = false;
    // Something that came since the last wait ends this one at once, with the clock unmoved, so
    // the program can deal with it before time passes.
    if (w || ticks <= 0) return;
    uint64_t end = now + ticks;
    uint64_t t = nextevent();
    if (t == UINT64_MAX) {
        // Adds up over successive waits, so a loop of short waits is caught too. A scheduled event
        // or a key read sets the sum back to 0.
        quiet += ticks;
        if (quiet > 7ULL * pc_dayticks) throw dbl_stuck("waiting for a week with nothing to come");
    } else {
        quiet = 0;
    }
    now = std::min(end, std::max(now, t));
    dueinput();
    handover();
    woke = false;   // what came now is what ended this wait
}

void pc_wake() {}

// ---- pc/ports: every COM port is an in-memory line ----

const lineops* line_for(int port, const char** dev) {
    // A port outside 0 to 3 gets null, and *dev is left as it was.
    if (port < 0 || port > 3) return nullptr;
    *dev = memdevs[port];
    return &memops;
}

// The command line's device names the in-memory line as it stands; there
// are no serial ports to list.
void pc_setportdev(int, const char*) {}
int pc_serialports(pc_serialport*, int) { return 0; }

// ---- pc.h: printer and shell ----

int pc_prnstatus() { return prnst; }
void pc_prnchar(int c) { printed += (char)c; }

int pc_shell(const char* cmd) {
    shells++;
    // A null command is kept as an empty string, since a std::string cannot be assigned from a
    // null pointer.
    shellcmd = cmd ? cmd : "";
    return shellst;
}

}  // namespace rq5
