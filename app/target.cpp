// target.cpp - a download's target before anything is written: what is
// under its name, looked at and never opened, whether a download may
// replace it, and a name cut to what a file system takes.
#include <cstdio>
#include <cstring>

#include "kolvant.h"

namespace {

// Why a name is never written: for the result's row and for the box.
const struct {
    const char *row, *box;
} refusals[] = {
    {"no directory", ">> No such directory <<"},
    {"a directory", ">> Is a directory <<"},
    {"not a file", ">> Not a regular file <<"},
    {"unreadable", ">> Exists, cannot be read <<"},
    {"in use", ">> In use by this program <<"},
};
enum { R_NODIR, R_DIR, R_OTHER, R_UNREADABLE, R_INUSE };

int refuse(dltarget* t, int r) {
    t->kind = TG_REFUSED;
    t->why = refusals[r].row;
    t->says = refusals[r].box;
    return t->kind;
}

}  // namespace

int dlcheck(const char* name, dltarget* t) {
    pc_dlinfo d;
    pc_dlstat(name, &d);
    *t = dltarget{};
    std::snprintf(t->to, sizeof t->to, "%s", d.to);
    switch (d.kind) {
    case 0: return t->kind = TG_NEW;
    case 1:
        // The open usage log or printer's file would go on being written
        // after it was replaced, into a file that has no name; a file that
        // cannot be read is not the user's to replace unseen.
        if (d.inuse) return refuse(t, R_INUSE);
        if (!d.readable) return refuse(t, R_UNREADABLE);
        t->size = d.size;
        return t->kind = TG_FILE;
    case 2: return refuse(t, R_DIR);
    case 3: return refuse(t, R_OTHER);
    case 4: return t->kind = TG_LINK;
    default: return refuse(t, R_NODIR);
    }
}

void cutname(const char* name, char* out, int len) {
    int room = len - 1 < dlnamemax ? len - 1 : dlnamemax;
    int n = (int)std::strlen(name);
    if (n <= room) {
        std::memcpy(out, name, (size_t)n + 1);
        return;
    }
    // The extension stays when it is short enough to leave a stem.
    const char* dot = std::strrchr(name, '.');
    int ext = dot && dot != name && (int)std::strlen(dot) <= 32 && (int)std::strlen(dot) < room ? (int)std::strlen(dot) : 0;
    int stem = room - ext;
    // Not in the middle of a character: a byte 10xxxxxx continues one.
    while (stem > 0 && ((unsigned char)name[stem] & 0xC0) == 0x80) stem--;
    std::memcpy(out, name, (size_t)stem);
    std::memcpy(out + stem, name + n - ext, (size_t)ext);
    out[stem + ext] = 0;
}
