// v24xmds.cpp - XMODEM sender and receiver.
#include "rq5lib.h"

unsigned short updcrc(unsigned short crc, int) { return crc; }
int xmdsendblk(int, const unsigned char*, int, int, int, int) { return 0; }
int v24sendxmodem(int, const char*, int, xmdabortfn, xmdstatfn) { return 1; }
int xmdrcvblk(int, unsigned char*, int, int*, int) { return 0; }
int v24rcvxmodem(int, const char*, int, xmdabortfn, xmdstatfn) { return 4; }
