// The operations of a vector unit on 16-byte registers (block.h lists what each family needs),
// written once for SSE2 (ops_sse2.h) and for the 128-bit registers of AVX2 (ops_avx2.h), whose
// file builds them with AVX2 enabled and adds what SSE2 lacks. A unit's struct derives from Ops128
// of itself, so that every function built from these carries the unit's name, as every function
// with vector code must (cmake/check-vector-code.cmake), and each instantiation stays in the file
// that made it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "transform/keystream/vector/kernels.h"

template <class Unit>
struct Ops128 {
    using Vec = __m128i;
    static constexpr int32_t WIDTH = SSE2_BLOCK;

    static Vec Load(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
    static void Store(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
    static Vec Zero() { return _mm_setzero_si128(); }
    static Vec Set8(char x) { return _mm_set1_epi8(x); }
    static Vec Set16(short x) { return _mm_set1_epi16(x); }
    static Vec Add8(Vec a, Vec b) { return _mm_add_epi8(a, b); }
    static Vec Sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    // SSE2 has no unsigned 16-bit minimum: min(a, b) = a - (a - b saturated at 0).
    static Vec MinU16(Vec a, Vec b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
    static Vec Eq8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec Eq16(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
    static Vec ShiftLeftByte16(Vec a) { return _mm_slli_epi16(a, 8); }
    static Vec Gt16(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    // From a register: the 32-bit build's _mm_set1_epi8 of a variable stores the byte and loads
    // a word over it, a load wider than the store before it, which waits until the store reaches
    // the cache.
    static Vec Broadcast32(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }
    static Vec Narrow16(Vec a, Vec b) { return _mm_packs_epi16(a, b); }
    static Vec MinU8(Vec a, Vec b) { return _mm_min_epu8(a, b); }
    static Vec GreaterI8(Vec a, Vec b) { return _mm_cmpgt_epi8(a, b); }
    static uint32_t ByteMask(Vec a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }
    static Vec SumBytes(Vec a) { return _mm_sad_epu8(a, _mm_setzero_si128()); }
    static Vec Add64(Vec a, Vec b) { return _mm_add_epi64(a, b); }
    static uint32_t Total64(Vec a) {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(a)) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(a, a)));
    }
};
