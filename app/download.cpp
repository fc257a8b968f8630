// download.cpp - the download dialog.
#include "kolvant.h"

void download(int) {}
void dnlstat(int, int, int, int) {}
