// direcs.cpp - the sorted directory list and the DOS wildcards.
#include "rq5lib.h"

direntry* firstentry;
direntry* lastentry;

int getfiles(const char*, long long* size) {
    *size = 0;
    return 0;
}
void addentry(const fid*) {}
void delentries() {}
long long freespace(int) { return 0; }
int match(const char*, const char*) { return 0; }
int is_wildc(const char*) { return 0; }
void buildfn(char* src, char*, char* dst) { dst[0] = src[0] = src[0]; }
