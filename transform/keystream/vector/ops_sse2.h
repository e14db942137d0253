// SSE2's operations, 16 bytes per block: included only by unit_sse2.cpp, which is built with SSE2
// enabled and runs only where the processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "transform/keystream/vector/kernels.h"
#include "transform/keystream/vector/ops128.h"

struct Sse2 : Ops128<Sse2> {
    static Vec LoadWord(const unsigned char* p) { return _mm_loadu_si32(p); }

    // A short run's key, its first 8 bytes and its last 8, a word at a time: a handler that has
    // just copied the key wrote it in these words (crypt_value.cpp), and a load served by one
    // store does not wait for the stores to reach the cache, where a wider load across two of them
    // does.
    static Vec LoadKeyHalves(const unsigned char* p, int32_t length) {
        return _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(LoadWord(p), LoadWord(p + 4)),
            _mm_unpacklo_epi32(LoadWord(p + length - 8), LoadWord(p + length - 4)));
    }
};
