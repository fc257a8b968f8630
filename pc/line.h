// line.h - what stands behind each UART: a line backend per COM index.
//
// The line calls (uart.cpp) come here; a backend turns them into a device,
// a plug, a connection or a test's line. A backend reads on a thread of its
// own and hands what it read to uart_rx(), which copies it into the port's
// receive ring as far as it has room (or gives it to a handler that reads
// the UART's registers). Bytes the ring did not take stay with the
// backend, which stops reading - the operating system holds the rest -
// until resume() or deliver().
#pragma once
#include <cstdint>

namespace rq5 {

struct lineops {
    const char* kind;   // "serial", "loop", "tcp", "modem", "mem"
    // Opens `dev` for COM index `port`: 0 (err left empty, or a notice in
    // it), or -1 with the reason in err.
    int (*open)(int port, const char* dev, char* err, int errlen);
    void (*close)(int port);
    // The line as the device has it now; speed 0 when it has none.
    void (*getline)(int port, long* speed, int* lcr);
    // Speed in bits per second (0: divisor 0) and the line-control bits:
    // data bits 0-1, two stop bits 04h, parity 08h, even 10h, stick 20h,
    // break 40h.
    void (*setline)(int port, long speed, int lcr);
    void (*setmcr)(int port, int mcr);                 // DTR 01h, RTS 02h
    int (*msr)(int port);                              // DCD 80h, RI 40h, DSR 20h, CTS 10h
    // Sends all n bytes, waiting while the device is busy; a device that
    // is gone drops them.
    void (*write)(int port, const uint8_t* p, int n);
    void (*resume)(int port);                          // the receive side has room again
    // Flow control: 0 none, 1 RTS/CTS, 2 XON/XOFF, applied by the device
    // (a serial device: CRTSCTS, IXON and IXOFF). Null: the line has none.
    void (*setflow)(int port, int flow);
    // The receive side's queue was cleared (pc_purge): what the line holds
    // for it goes too, and a device server is asked to drop what it holds. Bytes not yet handed to
    // write() follow the request. Null: the line holds nothing.
    void (*purge)(int port) = nullptr;
    // The receive side has room again, and the caller's thread may deliver:
    // hands what the backend holds (and what the line has ready) to
    // uart_rx() on that thread. False when another thread is delivering;
    // then resume() follows. Null: resume() alone.
    bool (*deliver)(int port) = nullptr;
    // Whether the device has a carrier detect line to tell. Null: it has.
    bool (*hasdcd)(int port) = nullptr;
};

// The backend for COM index port (0..3) and its device, as the settings
// say; null when the port has no device.
const lineops* line_for(int port, const char** dev);

// Received bytes for COM index port, into its ring: how many it took
// (fewer than n: deliver the rest after resume() or at deliver()). Runs
// for one port come from one thread at a time.
int uart_rx(int port, const uint8_t* p, int n);
// How often the port's queue was full with received bytes left over, so
// that the backend had to hold them (a count for tests and benchmarks).
int uart_stalls(int port);
// Line errors on the received line (overrun 02h, parity 04h, framing 08h,
// break 10h), told before the bytes that follow them: they show in the
// port's line status register until it is read. Any thread; no lock.
void uart_lineerr(int port, int bits);
// Hands every port's waiting transmit bytes to its backend.
void uart_flush();
// Closes every opened backend (at program end).
void uart_closeall();
// Removes every lock file the serial backend made; safe in a signal handler.
void line_droplocks();
// Wakes pc_wait: something arrived or a line changed.
void pc_wake();
// A message about COM index port for the user ("COM1 tcp:host:23:
// connected"), handed out by pc_portmsg in the order told. Any thread may
// tell; it takes no lock that the receive side or the terminal holds.
void uart_tell(int port, const char* msg);
// The device of COM index port went away (true) or is back (false); each
// change is told once, and pc_portup says it. quiet: the backend tells the
// change in its own words.
void uart_gone(int port, bool gone, bool quiet = false);

// A device that the main thread reads itself while it sleeps in pc_wait.
// Its backend's reader waits for it too, with an exclusive wait that comes
// after the main thread's: the system wakes the main thread when it waits
// and the reader when it does not, so a byte that comes while the program
// waits wakes one thread, not two. take(arg) runs on the main thread, once
// for each arrival while it waits; it may hand the work to the reader.
struct line_watch {
    void (*take)(void* arg);
    void* arg;
};
void pc_watch(int fd, line_watch* w);   // before the reader's own wait
void pc_unwatch(int fd);                // before the device is closed
void pc_watchio(int fd, line_watch* w); // the same, also when it has room to write

}  // namespace rq5
