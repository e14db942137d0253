// The transform's SSE2 kernels, 16 bytes per block (the loops are in keystream_kernel_body.h).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernel_body.h"

namespace {

struct Sse2 {
    using Vec = __m128i;
    static constexpr int32_t WIDTH = 16;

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
};

}  // namespace

int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    return KernelBody<Sse2>(data, blocks, ring, keyPos, ringLength, lanes);
}

void KeystreamFillSse2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    FillBody<Sse2>(out, blocks, lanes);
}

void KeystreamSetUpSse2(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
    SetUpBody<Sse2>(lanes, value0, gain, step0);
}

int32_t KeystreamMixSse2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength) {
    return MixBody<Sse2>(data, blocks, stream, streamPos, streamPeriod, ring, keyPos, ringLength);
}

uint32_t KeyByteSumSse2(const unsigned char* bytes, uint32_t count) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i sum = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), bias);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) +
                     static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
    for (; i < count; ++i) total += bytes[i] ^ 0x80u;
    return total;
}

namespace {

// The lowest set bit of a non-zero mask, without a library function (see above).
inline uint32_t LowestSetBit(uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<uint32_t>(__builtin_ctz(x));
#else
    uint32_t n = 0;
    while ((x & 1u) == 0) {
        x >>= 1;
        ++n;
    }
    return n;
#endif
}

}  // namespace

uint32_t KeyMeasureSse2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    constexpr uint32_t WIDTH = 16;
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i sum = zero;
    uint32_t i = 0;
    uint32_t length = capacity;
    // Four blocks at a time while none of them holds a zero byte: one test for the four.
    for (; capacity - i >= 4 * WIDTH; i += 4 * WIDTH) {
        const __m128i* at = reinterpret_cast<const __m128i*>(bytes + i);
        const __m128i v0 = _mm_loadu_si128(at);
        const __m128i v1 = _mm_loadu_si128(at + 1);
        const __m128i v2 = _mm_loadu_si128(at + 2);
        const __m128i v3 = _mm_loadu_si128(at + 3);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) break;
        const __m128i sum01 = _mm_add_epi64(_mm_sad_epu8(_mm_xor_si128(v0, bias), zero),
                                            _mm_sad_epu8(_mm_xor_si128(v1, bias), zero));
        const __m128i sum23 = _mm_add_epi64(_mm_sad_epu8(_mm_xor_si128(v2, bias), zero),
                                            _mm_sad_epu8(_mm_xor_si128(v3, bias), zero));
        sum = _mm_add_epi64(sum, _mm_add_epi64(sum01, sum23));
    }
    // Then whole blocks, and then the last WIDTH bytes before the capacity, of which only those
    // past the blocks count; each block is summed up to its first zero byte, where the key ends.
    while (i < capacity) {
        const uint32_t at = capacity - i >= WIDTH ? i : capacity - WIDTH;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i fresh = _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(i - at - 1)));
        const auto zeros =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, zero), fresh)));
        __m128i counted = fresh;
        if (zeros != 0) {
            const uint32_t end = LowestSetBit(zeros);
            counted = _mm_and_si128(counted,
                                    _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(end)), index));
            length = at + end;
        }
        sum =
            _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(_mm_xor_si128(v, bias), counted), zero));
        if (zeros != 0) break;
        i = at + WIDTH;
    }
    const uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) +
                           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
    *biased = total;
    return length;
}
