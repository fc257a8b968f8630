// serial_termios.cpp - the line's settings to and from termios2: speed
// (any speed, BOTHER where it has no code), data bits, stop bits, parity,
// raw mode and the DTR and RTS lines.
#include <sys/ioctl.h>

#include "serial.h"

namespace rq5::serial {

namespace {

// Standard speeds and their codes; any other speed goes as BOTHER.
const struct {
    long speed;
    unsigned code;
} speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const unsigned sizes[4] = {CS5, CS6, CS7, CS8};

}  // namespace

// A code the table lacks, such as B0, gives 0, which speedtaken counts as a failure.
long speedof(const termios2& t) {
    unsigned c = t.c_cflag & CBAUD;
    if (c == BOTHER) return (long)t.c_ospeed;
    for (auto& e : speeds)
        if (e.code == c) return e.speed;
    return 0;
}

// Inverse of the frame part of format: bits 0-1 index sizes, 0x04 is CSTOPB, 0x08 parity on, 0x10
// even, 0x20 stick. CS7 with even parity and one stop bit gives 2 | 0x08 | 0x10 = 0x1A.
int lcrof(const termios2& t) {
    int l = 0;
    for (int i = 0; i < 4; i++)
        if ((t.c_cflag & CSIZE) == sizes[i]) l = i;
    if (t.c_cflag & CSTOPB) l |= 0x04;
    if (t.c_cflag & PARENB) {
        l |= 0x08;
        if (!(t.c_cflag & PARODD)) l |= 0x10;
        if (t.c_cflag & CMSPAR) l |= 0x20;
    }
    return l;
}

// Clears the flow control bits too, so setflow has to come after it.
void rawmode(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF |
                   IMAXBEL);
    // With IGNPAR and ISTRIP off, a bad byte arrives as FF 00 and the byte, a break as FF 00 00,
    // and a real FF doubled; the reader must undo this.
    t.c_iflag |= PARMRK | INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN | TOSTOP);
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// A speed of 0 or less keeps the present speed and changes the frame alone.
void format(termios2& t, long speed, int lcr) {
    if (speed > 0) {
        unsigned code = BOTHER;
        for (auto& e : speeds)
            if (e.speed == speed) code = e.code;
        // A zero input code makes the input speed follow the output speed.
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= code;
        t.c_ospeed = t.c_ispeed = (speed_t)speed;
    }
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= sizes[lcr & 0x03];
    if (lcr & 0x04) t.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
        t.c_cflag |= PARENB;
        if (!(lcr & 0x10)) t.c_cflag |= PARODD;
        if (lcr & 0x20) t.c_cflag |= CMSPAR;   // mark with PARODD, space without
    }
}

// Both kinds are cleared first, so they never combine; a value other than 1 or 2 means none.
void setflow(termios2& t, int flow) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flow == 1) t.c_cflag |= CRTSCTS;
    if (flow == 2) t.c_iflag |= IXON | IXOFF;
}

bool speedtaken(int fd, long speed) {
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    long got = speedof(t);
    // Within 2 percent counts as taken: for 115200, up to 2304 off.
    return got > 0 && (got > speed ? got - speed : speed - got) * 50 <= speed;
}

// Set and clear by bit leave the other modem lines alone; DTR changes before RTS.
void setmodem(int fd, int mcr) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, (mcr & 0x01) ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(fd, (mcr & 0x02) ? TIOCMBIS : TIOCMBIC, &rts);
}

}  // namespace rq5::serial
