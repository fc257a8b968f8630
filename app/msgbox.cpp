// msgbox.cpp - error box, file-name prompt, name shortening and the
// critical-error handler.
#include "kolvant.h"

int criterr_isr(int) { return 0; }
