// modem.cpp - modem commands, dialing and hang-up.
#include "kolvant.h"

void modemcmd(const char*) {}
void dial(int) {}
void dsc() {}
