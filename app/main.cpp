// main.cpp - the entry point of the program; everything else is in the
// application library, which the tests link as it is.
#include "kolvant.h"

int main(int argc, char** argv) { return rq5main(argc, argv); }
