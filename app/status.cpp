// status.cpp - the status line and the connection clock.
#include "kolvant.h"

void showmdmstat() { statflag = 0; }

void showtime() {}
