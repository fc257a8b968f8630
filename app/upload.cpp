// upload.cpp - the upload dialog, the ASCII send and the transfers' abort poll.
#include "kolvant.h"

void upload(int) {}
void sendascii(const char*, int) {}
void uplstat(int, int, int, int) {}
int xmdabort() { return getkey() == K_ESC; }
