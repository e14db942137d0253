// AVX-512's operations (AVX512F and AVX512BW), 64 bytes per block, with mask registers:
// included only by unit_avx512.cpp, which is built with AVX-512 enabled and runs only where the
// processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "transform/keystream/vector/kernels.h"

struct Avx512 {
    using Vec = __m512i;
    static constexpr int32_t WIDTH = AVX512_BLOCK;

    static Vec Load(const void* p) { return _mm512_loadu_si512(p); }
    static void Store(void* p, Vec v) { _mm512_storeu_si512(p, v); }
    static Vec Zero() { return _mm512_setzero_si512(); }
    static Vec Set8(char x) { return _mm512_set1_epi8(x); }
    static Vec Set16(short x) { return _mm512_set1_epi16(x); }
    static Vec Add8(Vec a, Vec b) { return _mm512_add_epi8(a, b); }
    static Vec Sub8(Vec a, Vec b) { return _mm512_sub_epi8(a, b); }
    static Vec Add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static Vec Sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static Vec MinU16(Vec a, Vec b) { return _mm512_min_epu16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm512_and_si512(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm512_or_si512(a, b); }
    // ~a & b as a three-input logic function (truth table 0x0C over a, b, b): GCC 12's
    // _mm512_andnot_si512 starts from an undefined register and warns.
    static Vec AndNot(Vec a, Vec b) { return _mm512_ternarylogic_epi64(a, b, b, 0x0C); }
    static Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
    // Compares give mask registers here; the loops want the all-ones lanes of the older units.
    static Vec Eq8(Vec a, Vec b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
    static Vec Eq16(Vec a, Vec b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
    static Vec ShiftLeftByte16(Vec a) { return _mm512_slli_epi16(a, 8); }
    static Vec Narrow16(Vec a, Vec b) {
        return _mm512_movm_epi8(_mm512_kunpackd(_mm512_movepi16_mask(b), _mm512_movepi16_mask(a)));
    }
    // With byte masks: a compare and a masked store, a shift and a blend.
    static void StoreUnlessEqual(void* p, Vec v, Vec a, Vec b) {
        _mm512_mask_storeu_epi8(p, _mm512_cmpneq_epi8_mask(a, b), v);
    }
    static Vec InterleaveLow(Vec even, Vec odd) {
        return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, even, _mm512_slli_epi16(odd, 8));
    }
    static Vec SubWhereAbove16(Vec v, Vec h0, Vec h1, Vec base, Vec amount) {
        const __mmask64 above =
            _mm512_kunpackd(_mm512_cmpgt_epi16_mask(h1, base), _mm512_cmpgt_epi16_mask(h0, base));
        return _mm512_mask_sub_epi8(v, above, v, amount);
    }
    static Vec MinU8(Vec a, Vec b) { return _mm512_min_epu8(a, b); }
    // The masked form with every lane set: the plain one starts from an undefined register,
    // which GCC 12 reports as uninitialised wherever it compiles the kernel to machine code.
    static Vec Broadcast128(__m128i x) { return _mm512_maskz_broadcast_i32x4(0xFFFF, x); }
    static Vec Shuffle8(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
    static Vec PickWhereAbove8(Vec x, Vec limit, Vec a, Vec b) {
        return _mm512_mask_blend_epi8(_mm512_cmpgt_epi8_mask(x, limit), a, b);
    }
    static Vec SumBytes(Vec a) { return _mm512_sad_epu8(a, _mm512_setzero_si512()); }
    // Masks of bytes, and loads that read only the bytes of a mask.
    using Mask = __mmask64;
    static Mask Leading(uint32_t count) {
        return count >= WIDTH ? ~Mask{0} : (Mask{1} << count) - 1;
    }
    static Vec LoadLeading(Mask inside, const void* p) {
        return _mm512_maskz_loadu_epi8(inside, p);
    }
    static Mask ZeroBytes(Mask inside, Vec v) {
        return _mm512_mask_cmpeq_epi8_mask(inside, v, _mm512_setzero_si512());
    }
    static Vec Keep(Mask bytes, Vec v) { return _mm512_maskz_mov_epi8(bytes, v); }
    // Tested in the mask register: a 32-bit build would move the 64-bit mask out in halves.
    static bool HasZeroByte(Vec v) {
        const Mask zeros = _mm512_testn_epi8_mask(v, v);
        return _kortestz_mask64_u8(zeros, zeros) == 0;
    }
    static Vec Add64(Vec a, Vec b) { return _mm512_add_epi64(a, b); }
    // Halved in registers. GCC 12's _mm512_reduce_add_epi64, its cast to 256 bits and its
    // unmasked extract start from an undefined register and warn; a zero-masked extract that
    // keeps every lane does not.
    static uint32_t Total64(Vec a) {
        const __m256i quarter = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, a, 0),
                                                 _mm512_maskz_extracti64x4_epi64(0xF, a, 1));
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    }
};
