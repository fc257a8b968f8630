// share.cpp - the doubles of the shared line and of batch mode's standard
// input and output: no sockets; standard input is empty, standard output
// is kept for the test.
#include <cstdio>
#include <string>

#include "dbl.h"

namespace rq5 {

namespace {
std::string stdoutbuf;
}  // namespace

std::string dbl_stdout() {
    std::string s;
    s.swap(stdoutbuf);
    return s;
}

int pc_shareopen(const char* spec, char* err, int errlen) {
    std::snprintf(err, errlen, "socket %s: no sockets on the doubles", spec);
    return -1;
}
void pc_shareclose() {}
int pc_shareread(unsigned char*, int) { return 0; }
int pc_sharebusy() { return 0; }
void pc_sharesend(const unsigned char*, int) {}
void pc_shareflush() {}
int pc_shareclients() { return -1; }
const char* pc_sharemsg() { return nullptr; }

int pc_initbatch() { return 0; }
int pc_stdin(unsigned char*, int) { return -1; }
void pc_stdout(const void* p, int n) { stdoutbuf.append((const char*)p, n); }

}  // namespace rq5
