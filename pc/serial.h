// serial.h - the serial device backend's parts, shared by its sources:
// serial_lock.cpp (exclusive access: lock files, flock, TIOCEXCL and who
// holds a device), serial_termios.cpp (the line's settings to and from
// termios2), serial_watch.cpp (the modem-line watcher) and line_serial.cpp
// (open, loss and reopen, the reader, the lineops).
#pragma once
#include <asm/termbits.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line.h"

namespace rq5::serial {

const int chunk = 65536;

// Line errors among received bytes: the position of the byte they came
// with, and the bits as uart_lineerr() takes them.
using lineerrs = std::deque<std::pair<int, int>>;

// What a waiting write read from the device, decoded, with its errors.
struct rxrun {
    std::vector<uint8_t> b;
    lineerrs errs;
};

struct sline {
    int port = 0;
    std::string dev;              // as the settings name it
    std::string alias;            // its /dev/serial/by-id name, to find it again
    std::mutex devm;              // fd, locks and settings, against a reopen
    int fd = -1;                  // -1 while the device is gone
    std::vector<std::string> locks;   // lock files made for it
    termios2 orig{};              // as found at the first open, given back at close
    long speed = 0;               // the line as set (and set again after a reopen)
    int lcr = 0x03;
    int mcr = -1;                 // DTR and RTS once set; -1: as the device has them
    bool brk = false;
    int flow = 0;                 // 0 none, 1 RTS/CTS, 2 XON/XOFF
    std::atomic<int> msr{0};
    std::atomic<long long> msrat{0};   // when msr was last read, steady ns
    std::atomic<bool> lines{false};   // the device has modem lines
    std::atomic<bool> purged{false};  // the receive side was cleared: buf's bytes go
    int ev = -1;                  // eventfd: resume, stop and work for the reader
    std::atomic<bool> stop{false};
    std::thread reader;
    std::mutex stepm;             // one step of reading and delivering at a time
    bool bytewait = false;        // the reader waits for the device's bytes (stepm)
    std::atomic<bool> idle{false};   // the reader sleeps, or is about to
    std::atomic<bool> owed{false};   // the reader is to deliver before it sleeps
    std::atomic<long long> mainat{0};   // when the program last read the device itself, steady ns
    line_watch w{};               // the main thread's read, while it waits
    uint8_t buf[chunk];
    int off = 0, len = 0;         // bytes read and not yet taken
    lineerrs errs;                // the errors among them, told before their bytes
    std::mutex readm;             // reading the device, mark and pend
    int mark = 0;                 // an error mark cut off by the end of a read: 1 after FF, 2 after FF 00
    std::deque<rxrun> pend;       // read by a waiting write, due after buf
    std::atomic<size_t> pendn{0};
    std::vector<uint8_t> out;     // written but not yet taken by the device (devm)
    std::atomic<size_t> outn{0};  // its size, for the reader's look
    std::thread watcher;
    std::mutex watchm;            // wstop and wdone, the watcher's start and end
    std::condition_variable wcv;
    bool wstop = false, wdone = false;
};

long long nowns();   // steady clock, ns

// ---- exclusive access (serial_lock.cpp) ----

// Opens and locks the device at `path` into s.fd: 0 (with a notice in err
// when a lock of the link's name was another device's), or -1 with the
// reason in err (s.fd and s.locks as before).
int acquire(sline& s, const std::string& path, char* err, int errlen);
// Removes the lock files made for s.
void unlock(sline& s);
// Another process that holds the device `node` (by a lock file, flock or
// as an open descriptor): its PID, or 0.
long heldby(const std::string& node);

// ---- the line's settings (serial_termios.cpp) ----

long speedof(const termios2& t);   // 0 when it has none
int lcrof(const termios2& t);      // line-control bits as line.h has them
// Raw: no translation, no signals, no echo, CLOCAL, no HUPCL, no flow
// control; parity and framing errors and breaks are marked in the bytes
// read (PARMRK), a real FF doubled.
void rawmode(termios2& t);
// Speed and format into t. Speed 0 (a divisor of 0) has no rate: the line
// keeps the speed it has rather than take B0, which would drop DTR.
void format(termios2& t, long speed, int lcr);
// Whether the device holds `speed`, read back after it was set: a driver
// keeps the nearest rate it can make (within 2 per cent) or another one
// when it cannot make the speed at all.
bool speedtaken(int fd, long speed);
void setmodem(int fd, int mcr);   // DTR 01h, RTS 02h
void setflow(termios2& t, int flow);   // CRTSCTS, IXON and IXOFF as flow says

// ---- the modem-line watcher (serial_watch.cpp) ----

// Reads the modem lines into s.msr; wakes the program when they changed.
void readmsr(sline& s, int fd);
// Starts the watcher on s.fd, where the device has modem lines.
void startwatch(sline& s);
void stopwatch(sline& s);

}  // namespace rq5::serial
