// Random: xorshift32, the same sequence on every machine, so that a test's random cases and the
// fixtures made from them stay the same wherever the test runs.
#pragma once

#include <cstdint>

struct Random {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
    bool OneIn(int32_t n) { return Below(n) == 0; }
};
