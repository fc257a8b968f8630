// fuzzin.h - what the transfer fuzz targets share: the input read a byte
// at a time, and file contents made from a seed in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct input {
    const uint8_t* p;
    size_t n, at;
    int next() { return at < n ? p[at++] : -1; }   // -1 once the input is used up
};

// n bytes that a seed gives the same way each time (xorshift).
inline std::string pseudo(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)(x >> 24);
    }
    return s;
}
