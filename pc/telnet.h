// telnet.h - the telnet protocol of a line to a serial device server, with
// its com port control option (44, RFC 2217): the remote port's speed,
// format and control lines, and its modem and line state coming back.
//
// Bytes in, bytes and events out: no clock, no system call, no thread. The
// caller hands over what the server sent and what the terminal sends, and
// takes from the state what goes to the server (net), what goes to the
// terminal (data) and what the user is told (said). Times are milliseconds
// of the caller's clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rq5 {

// Telnet commands and the options this side takes.
enum : uint8_t {
    TN_SE = 240, TN_NOP = 241, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253, TN_DONT = 254, TN_IAC = 255,
    TN_BINARY = 0, TN_ECHO = 1, TN_SGA = 3, TN_COMPORT = 44,
};

// Com port control commands from this side; the server answers each with
// the same command plus 100.
enum : uint8_t {
    CP_SIGNATURE = 0, CP_BAUDRATE = 1, CP_DATASIZE = 2, CP_PARITY = 3, CP_STOPSIZE = 4, CP_CONTROL = 5,
    CP_LINESTATE = 6, CP_MODEMSTATE = 7, CP_SUSPEND = 8, CP_RESUME = 9, CP_LINEMASK = 10, CP_MODEMMASK = 11,
    CP_PURGE = 12, CP_REPLY = 100,
};

// Flow control as SET-CONTROL has it.
enum { TN_FLOWNONE = 1, TN_FLOWXON = 2, TN_FLOWHW = 3 };

// An option's state on one side: off, on, or asked for and not yet answered.
enum : uint8_t { TN_NO, TN_YES, TN_ASKED };

// Whether the server takes port control: not asked, asked, yes, no.
enum { CPC_OFF, CPC_ASKED, CPC_ON, CPC_NONE };

const long long tn_answerwait = 3000;   // ms for the server to answer port control

struct telnet {
    // The port as the terminal wants it: bits per second, line control as
    // the UART has it (data bits 0-1, two stop bits 04h, parity 08h, even
    // 10h, stick 20h, break 40h), DTR 01h and RTS 02h, flow control.
    long speed = 9600;
    int lcr = 0x03;
    int mcr = 0x03;
    int flow = TN_FLOWNONE;
    bool portcontrol = true;           // ask the server for port control
    // Negotiation.
    uint8_t us[256] = {}, him[256] = {};
    // Options refused once on each side: a request repeated is not
    // answered again, so that a server that repeats itself gets no flood
    // back.
    bool usno[256] = {}, himno[256] = {};
    int cpc = CPC_OFF;
    long long askedat = 0;
    // What the server was last asked for.
    long askspeed = 0;
    int asklcr = -1, askmcr = -1, askflow = 0;
    // Per setting (speed, data bits, parity, stop bits, flow, break, DTR,
    // RTS): the values asked for and not yet answered, in order, and the
    // last answer told as a refusal or a change, so that
    // an answer is held against its own request and each is told once. An
    // answer that no request waits for is no answer.
    long pend[8][4] = {};
    int npend[8] = {};
    long told[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The parser.
    int st = 0;
    uint8_t cmd = 0;
    std::string sb;
    bool cr = false;                   // a CR came last in text (not binary) mode
    // The remote port's state: modem status bits as the 8250's MSR has them
    // (DCD 80h, RI 40h, DSR 20h, CTS 10h) and the line's errors (break
    // 10h, framing 08h, parity 04h, overrun 02h) since last taken, each
    // with where in data it came.
    int msr = 0xB0;
    struct lineerr {
        size_t at;
        int bits;
    };
    std::vector<lineerr> errs;
    bool suspended = false;            // the server asked for a pause in what is sent
    // Out.
    std::string net;
    std::string data;
    std::vector<std::string> said;
};

// Starts the negotiation on a new connection (the state is reset first).
void tn_start(telnet* t, long long now);
// What the server sent.
void tn_input(telnet* t, const uint8_t* p, size_t n);
// Bytes for the remote port.
void tn_send(telnet* t, const uint8_t* p, size_t n);
// The terminal's line settings: what changed goes to the server once it
// takes port control.
void tn_setline(telnet* t, long speed, int lcr);
void tn_setmcr(telnet* t, int mcr);
void tn_setflow(telnet* t, int flow);
// Drops what waits in the remote port: 1 its receive buffer, 2 its
// transmit buffer, 3 both.
void tn_purge(telnet* t, int which);
// When tn_tick wants to run (-1: no need), and the run.
long long tn_due(const telnet* t);
void tn_tick(telnet* t, long long now);

}  // namespace rq5
