// dossys.h - the system's file calls under the DOS services (dos_*.cpp).
// Those make them through a table, so that the test doubles can put a
// failing disk or a disk of a chosen size in their place; nothing else
// uses it.
//
// Each call gives 0 when it worked, else the errno value of its failure
// (-1 for a failure that set none), with errno set as the system left it.
#pragma once
#include <cstddef>
#include <cstdio>

namespace rq5 {

struct dos_calls {
    int (*open)(const char* name, const char* mode, FILE** f);
    // Unnamed file in directory dir (O_TMPFILE), for writing.
    int (*tmpopen)(const char* dir, int* fd);
    // Read and write add the items they moved to *done; a failure clears
    // the stream's error.
    int (*read)(void* buf, size_t size, size_t n, FILE* f, size_t* done);
    int (*write)(const void* buf, size_t size, size_t n, FILE* f, size_t* done);
    int (*flush)(FILE* f);
    int (*remove)(const char* name);
    int (*rename)(const char* from, const char* to);
    // Free blocks and their size on the file system that holds path.
    int (*space)(const char* path, unsigned long long* avail, unsigned long long* frsize);
};
extern const dos_calls dos_system;   // the system's own
extern dos_calls dos_sys;            // those that the DOS services call

// Asks the critical-error handler about a failed call: 0 give the failure
// back, 1 try again; terminate ends the program here.
int dos_ask(int err, bool writing);

}  // namespace rq5
