// AVX2's operations, 32 bytes per block, and its 128-bit registers with the byte shuffle that
// SSE2 lacks: included only by unit_avx2.cpp, which is built with AVX2 enabled and runs only where
// the processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "transform/keystream/vector/kernels.h"
#include "transform/keystream/vector/ops128.h"

struct Avx2 {
    using Vec = __m256i;
    static constexpr int32_t WIDTH = AVX2_BLOCK;

    static Vec Load(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
    static void Store(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
    static Vec Zero() { return _mm256_setzero_si256(); }
    static Vec Set8(char x) { return _mm256_set1_epi8(x); }
    static Vec Set16(short x) { return _mm256_set1_epi16(x); }
    static Vec Add8(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
    static Vec Sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec MinU16(Vec a, Vec b) { return _mm256_min_epu16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
    static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
    static Vec Eq8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec Eq16(Vec a, Vec b) { return _mm256_cmpeq_epi16(a, b); }
    static Vec ShiftLeftByte16(Vec a) { return _mm256_slli_epi16(a, 8); }
    static Vec Gt16(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec Broadcast32(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }
    // The pack works within each 128-bit half; the 64-bit quarters put back in order.
    static Vec Narrow16(Vec a, Vec b) {
        return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    }
    static Vec MinU8(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
    static Vec Broadcast128(__m128i x) { return _mm256_broadcastsi128_si256(x); }
    static Vec Shuffle8(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
    static Vec PickWhereAbove8(Vec x, Vec limit, Vec a, Vec b) {
        return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi8(x, limit));
    }
    static Vec GreaterI8(Vec a, Vec b) { return _mm256_cmpgt_epi8(a, b); }
    static uint32_t ByteMask(Vec a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }
    static Vec SumBytes(Vec a) { return _mm256_sad_epu8(a, _mm256_setzero_si256()); }
    static Vec Add64(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
    static Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec SignedPairSums(Vec a) { return _mm256_maddubs_epi16(_mm256_set1_epi8(1), a); }
    static Vec WidenPairs16(Vec a) { return _mm256_madd_epi16(a, _mm256_set1_epi16(1)); }
    static uint32_t Total32(Vec a) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        half = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x55));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
    }
    static uint32_t Total64(Vec a) {
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    }
};

// AVX2's 128-bit registers, with the byte shuffle that SSE2 lacks: SSE2's blocks under a short
// key shuffled into place.
struct Avx2Narrow : Ops128<Avx2Narrow> {
    static Vec Broadcast128(__m128i x) { return x; }
    static Vec Shuffle8(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
};
