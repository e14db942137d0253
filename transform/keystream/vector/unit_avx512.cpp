// The transform's AVX-512 kernels (AVX512BW), 64 bytes per block (the loops are in
// keystream_kernel_body.h). Built with AVX-512 enabled and run only where the processor has it:
// everything here is intrinsics or has internal linkage, so no AVX-512 code can stand in for a
// function that the rest of the library shares.
#include <immintrin.h>

#include "transform/keystream/vector/block.h"

namespace {

struct Avx512 {
    using Vec = __m512i;
    static constexpr int32_t WIDTH = 64;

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
    static Vec Broadcast128(__m128i x) { return _mm512_broadcast_i32x4(x); }
    static Vec Shuffle8(Vec table, Vec index) { return _mm512_shuffle_epi8(table, index); }
    static Vec PickWhereAbove8(Vec x, Vec limit, Vec a, Vec b) {
        return _mm512_mask_blend_epi8(_mm512_cmpgt_epi8_mask(x, limit), a, b);
    }
    static Vec SumBytes(Vec a) { return _mm512_sad_epu8(a, _mm512_setzero_si512()); }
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

}  // namespace

int32_t KeystreamKernelAvx512(unsigned char* data, int32_t blocks, const unsigned char* ring,
                              int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    return KernelBody<Avx512>(data, blocks, ring, keyPos, ringLength, lanes);
}

int32_t KeystreamTableAvx512(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                             int32_t opening, const unsigned char* ring, int32_t keyPos,
                             int32_t ringLength) {
    return TableBody<Avx512>(data, blocks, at, base, opening, ring, keyPos, ringLength);
}

void KeystreamTableLastAvx512(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                              const unsigned char* key, int32_t keep) {
    TableLastBody<Avx512>(data, at, base, opening, key, keep);
}

void KeystreamFillAvx512(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    FillBody<Avx512>(out, blocks, lanes);
}

void KeystreamSetUpAvx512(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
    SetUpBody<Avx512>(lanes, value0, gain, step0);
}

int32_t KeystreamMixAvx512(unsigned char* data, int32_t blocks, const unsigned char* stream,
                           int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                           int32_t keyPos, int32_t ringLength) {
    return MixBody<Avx512>(data, blocks, stream, streamPos, streamPeriod, ring, keyPos, ringLength);
}

uint32_t KeyByteSumAvx512(const unsigned char* bytes, uint32_t count) {
    return KeyByteSumBody<Avx512>(bytes, count);
}

// Not KeyMeasureBody: mask registers and masked loads finish a key in fewer steps than the
// older units' byte masks can.
uint32_t KeyMeasureAvx512(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    constexpr uint32_t WIDTH = 64;
    const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i zero = _mm512_setzero_si512();
    __m512i sum = zero;
    uint32_t i = 0;
    uint32_t length = capacity;
    // Four blocks at a time while none of them holds a zero byte: one test for the four.
    for (; capacity - i >= 4 * WIDTH; i += 4 * WIDTH) {
        const __m512i v0 = _mm512_loadu_si512(bytes + i);
        const __m512i v1 = _mm512_loadu_si512(bytes + i + WIDTH);
        const __m512i v2 = _mm512_loadu_si512(bytes + i + 2 * WIDTH);
        const __m512i v3 = _mm512_loadu_si512(bytes + i + 3 * WIDTH);
        // One chain: a 32-bit build has eight vector registers, and a second partial minimum
        // would spill one.
        const __m512i least = _mm512_min_epu8(_mm512_min_epu8(_mm512_min_epu8(v0, v1), v2), v3);
        // Tested in the mask register: a 32-bit build would move the 64-bit mask out in halves.
        const __mmask64 zeros = _mm512_testn_epi8_mask(least, least);
        if (_kortestz_mask64_u8(zeros, zeros) == 0) break;
        const __m512i sum01 = _mm512_add_epi64(_mm512_sad_epu8(_mm512_xor_si512(v0, bias), zero),
                                               _mm512_sad_epu8(_mm512_xor_si512(v1, bias), zero));
        const __m512i sum23 = _mm512_add_epi64(_mm512_sad_epu8(_mm512_xor_si512(v2, bias), zero),
                                               _mm512_sad_epu8(_mm512_xor_si512(v3, bias), zero));
        sum = _mm512_add_epi64(sum, _mm512_add_epi64(sum01, sum23));
    }
    // Then block by block, the last one loaded only as far as the capacity (a masked load reads
    // nothing past it); each block is summed up to its first zero byte, where the key ends.
    while (i < capacity) {
        const uint32_t left = capacity - i;
        const __mmask64 inside = left >= WIDTH ? ~0ull : (1ull << left) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(inside, bytes + i);
        const __mmask64 zeros = _mm512_mask_cmpeq_epi8_mask(inside, v, zero);
        __mmask64 counted = inside;
        if (zeros != 0) {
            const uint32_t end = LowestSetBit(zeros);
            counted = (1ull << end) - 1;
            length = i + end;
        }
        sum = _mm512_add_epi64(
            sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(counted, _mm512_xor_si512(v, bias)), zero));
        if (zeros != 0) break;
        i += WIDTH;
    }
    *biased = Avx512::Total64(sum);
    return length;
}

void KeystreamRingAvx512(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill) {
    RingBody<Avx512>(ring, key, period, fill);
}
