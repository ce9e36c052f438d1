// Seeded random numbers for the tests (splitmix64): the same seed gives the
// same sequence on every host, so a failing case can be run again.
#ifndef TESTS_RNG_H
#define TESTS_RNG_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace test {

struct Rng {
    uint64_t s;

    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    int32_t range(int64_t lo, int64_t hi)
    {
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % uint64_t(hi - lo + 1)));
    }
    // Uniform in [0, 1), 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    void fill(unsigned char *p, size_t n)
    {
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t v = next();
            memcpy(p + i, &v, std::min<size_t>(8, n - i));
        }
    }
};

} // namespace test

#endif
