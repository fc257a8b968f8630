// ansi.cpp - the ANSI escape interpreter.
#include "kolvant.h"

void do_ansi(int) {}
