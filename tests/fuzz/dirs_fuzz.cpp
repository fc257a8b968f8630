// Arbitrary names, patterns and sizes through the wildcards and one slot of
// the directory window. The input is name, NUL, pattern, and eight bytes of
// size at the end. The wildcards stay within their buffers (every buffer is
// exactly as large as the contract asks, so a sanitizer build sees a byte
// past it), and an entry written into the window changes no cell outside
// its slot, in either emulation (where a name shows as itself in VT mode,
// its laid characters stay in the slot too).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbl/dbl.h"
#include "kolvant.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "dirs fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    long long fsize;
    std::memcpy(&fsize, data + size - 8, 8);
    std::string in((const char*)data, size - 8);
    size_t nul = in.find('\0');
    std::string name = in.substr(0, nul);
    std::string pattern = nul == std::string::npos ? "" : in.substr(nul + 1);
    pattern = pattern.substr(0, pattern.find('\0'));
    if (name.size() > 255) name.resize(255);

    match(name.c_str(), pattern.c_str());
    check(match(name.c_str(), "*") == 1, "* fits every name");
    is_wildc(pattern.c_str());

    std::vector<char> src(name.begin(), name.end()), pat(pattern.begin(), pattern.end());
    src.resize(name.size() + 2);   // the name, a dot, the end
    pat.resize(pattern.size() + 2);
    std::vector<char> dst(name.size() + pattern.size() + 3);
    buildfn(src.data(), pat.data(), dst.data());
    check(std::strlen(dst.data()) < dst.size(), "built name ends inside its buffer");

    dbl_reset();
    init(0);
    makewnd(w, 5, 5, 16, 70, "", wframe, wtext);
    std::vector<uint16_t> before(pc_vram, pc_vram + 2000);
    direntry de{};
    std::memcpy(de.f.fname, name.c_str(), name.size() + 1);
    de.f.fsize = fsize;
    de.f.fattr = data[0] & 0x10;
    int right = data[size - 1] & 1;
    vtmode = data[size - 1] >> 1 & 1;
    showfile(&de, 3 + data[size - 2] % 10, right ? 39 : 4);
    int row = 5 + 4 + data[size - 2] % 10, col = right ? 45 : 10;
    for (int i = 0; i < 2000; i++) {
        bool inslot = i / 80 == row && i % 80 >= col && i % 80 < col + 29;
        if (!inslot) check(pc_vram[i] == before[i], "a cell outside the slot changed");
        if (!inslot) check(pc_vramuni[i].u == 0, "a character laid outside the slot");
        if (inslot && i % 80 >= col + 12) check(pc_vramuni[i].u == 0, "a character laid past the name");
    }
    delwnd(w);
    vtmode = 0;
    finish();
    return 0;
}
