// Where the keystream stands at any byte of a run, found without transforming the bytes before
// it: what a run streamed through in pieces needs to start each piece.
//
// While the dividend stays in [0, STREAM_MODULUS) (the opening, and the first bytes of runs
// near 2^31 bytes whose sums may wrap) the general update is followed byte by byte; that is at
// most STREAM_MODULUS bytes. From the carried form on, s - 1 only gains (i - length) per byte
// modulo STREAM_MODULUS, so the gain over any number of bytes is one sum in 64 bits.
#include <cstdint>

#include "transform/keystream/run.h"

int32_t KeystreamRestBefore(const KeystreamRun& run, int32_t index) {
    constexpr int32_t m = STREAM_MODULUS;
    int32_t rest = run.seedRest;
    int32_t i = 0;
    for (; i < index; ++i) {
        const int32_t back = i - run.length;
        if (rest <= 0 && back >= WRAP_EDGE) break;
        const int32_t dividend =
            static_cast<int32_t>(static_cast<uint32_t>(back) + static_cast<uint32_t>(rest));
        rest = dividend >= 0 && dividend < m ? dividend : dividend % m;
    }
    if (i == index) return rest;
    // The sum of (j - length) for j from i to index - 1. Both products stay below 2^62:
    // (i + index - 1) * n is below index^2, and n * length below 2^31 * 2^31.
    const int64_t n = static_cast<int64_t>(index) - i;
    const int64_t gain = (static_cast<int64_t>(i) + index - 1) * n / 2 - n * run.length;
    int64_t carried = (rest + gain % m) % m;
    if (carried > 0) carried -= m;
    return static_cast<int32_t>(carried);
}
