// title.cpp - the title window at start-up.
#include "kolvant.h"

void title() {}
