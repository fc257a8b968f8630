// params.cpp - the communication parameters dialog.
#include "kolvant.h"

void setparams() {}
