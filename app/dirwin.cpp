// dirwin.cpp - the directory window, changing directory and drive.
#include "kolvant.h"

void showdir() {}
void showentries(direntry*) {}
void showfile(direntry*, int, int) {}
void ch_dir() {}
void ch_drive() {}
