// Arbitrary terminal input through the key decoder, whole and in pieces.
// The first byte of the input sets where the pieces end. The decoder never
// uses more bytes than it was given nor gives more keys than bytes, uses
// everything when told that a pause followed, and hands back the same keys
// whichever way the bytes were cut, as the keyboard's reader cuts them at
// whatever the terminal's writes were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "keydec.h"

using namespace rq5;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "keydec fuzz: %s\n", what);
    std::abort();
}

// Decodes `in` as the reader does: each piece after what was left of the
// one before, and at the end a pause.
std::vector<unsigned> decode(const std::vector<uint8_t>& in, unsigned cut) {
    std::vector<unsigned> out;
    std::vector<uint8_t> pending;
    size_t i = 0;
    unsigned step = 0;
    for (;;) {
        bool last = i >= in.size();
        if (!last) {
            size_t n = cut ? 1 + (cut >> (step++ % 8) & 7) : in.size();
            for (size_t k = 0; k < n && i < in.size(); k++) pending.push_back(in[i++]);
        }
        std::vector<unsigned> keys(pending.size() + 1);
        int nkeys = -1;
        int used = keydec(pending.data(), (int)pending.size(), last, keys.data(), &nkeys);
        check(used >= 0 && used <= (int)pending.size(), "uses no more than it was given");
        check(nkeys >= 0 && nkeys <= (int)pending.size(), "no more keys than bytes");
        check(!last || used == (int)pending.size(), "after a pause everything is used");
        check((int)pending.size() - used <= keyseqmax, "waits for no more than the longest sequence");
        for (int k = 0; k < nkeys; k++) {
            check(keys[k] != 0, "a key is never 0");
            out.push_back(keys[k]);
        }
        pending.erase(pending.begin(), pending.begin() + used);
        if (last) return out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    unsigned cut = data[0] | 1u;
    std::vector<uint8_t> in(data + 1, data + size);
    check(decode(in, 0) == decode(in, cut), "the same keys whichever way the input is cut");
    return 0;
}
