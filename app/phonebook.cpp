// phonebook.cpp - the dialing directory and its file KOLVANT.NUM.
#include <cstring>

#include "kolvant.h"

void pbload() {
    nc = 0;
    FILE* f = pc_fopen("KOLVANT.NUM", "r");
    if (!f) return;
    while (nc < 20 && std::fscanf(f, "%30c%20s ", pb[nc].name, pb[nc].number) == 2) {
        pb[nc].name[30] = 0;
        nc++;
    }
    pc_fclose(f);
}

int pbsave() { return -1; }
int phonebook(char*, char*) { return 0; }
void shownums(int) {}
