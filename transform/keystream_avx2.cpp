// The transform's AVX2 kernels, 32 bytes per block (the loops are in keystream_kernel_body.h).
// Built with AVX2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernel_body.h"

namespace {

struct Avx2 {
    using Vec = __m256i;
    static constexpr int32_t WIDTH = 32;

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
};

}  // namespace

int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    return KernelBody<Avx2>(data, blocks, ring, keyPos, ringLength, lanes);
}

void KeystreamFillAvx2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    FillBody<Avx2>(out, blocks, lanes);
}

// Prepares the lanes that the kernel and fill functions work from, so it has to run before them.
void KeystreamSetUpAvx2(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
    SetUpBody<Avx2>(lanes, value0, gain, step0);
}

int32_t KeystreamMixAvx2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength) {
    return MixBody<Avx2>(data, blocks, stream, streamPos, streamPeriod, ring, keyPos, ringLength);
}

uint32_t KeyByteSumAvx2(const unsigned char* bytes, uint32_t count) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i sum = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i v =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)), bias);
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
                     static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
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

uint32_t KeyMeasureAvx2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    constexpr uint32_t WIDTH = 32;
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i index =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i sum = zero;
    uint32_t i = 0;
    uint32_t length = capacity;
    // Four blocks at a time while none of them holds a zero byte: one test for the four.
    for (; capacity - i >= 4 * WIDTH; i += 4 * WIDTH) {
        const __m256i* at = reinterpret_cast<const __m256i*>(bytes + i);
        const __m256i v0 = _mm256_loadu_si256(at);
        const __m256i v1 = _mm256_loadu_si256(at + 1);
        const __m256i v2 = _mm256_loadu_si256(at + 2);
        const __m256i v3 = _mm256_loadu_si256(at + 3);
        const __m256i least = _mm256_min_epu8(_mm256_min_epu8(v0, v1), _mm256_min_epu8(v2, v3));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)) != 0) break;
        const __m256i sum01 = _mm256_add_epi64(_mm256_sad_epu8(_mm256_xor_si256(v0, bias), zero),
                                               _mm256_sad_epu8(_mm256_xor_si256(v1, bias), zero));
        const __m256i sum23 = _mm256_add_epi64(_mm256_sad_epu8(_mm256_xor_si256(v2, bias), zero),
                                               _mm256_sad_epu8(_mm256_xor_si256(v3, bias), zero));
        sum = _mm256_add_epi64(sum, _mm256_add_epi64(sum01, sum23));
    }
    // Then whole blocks, and then the last WIDTH bytes before the capacity, of which only those
    // past the blocks count; each block is summed up to its first zero byte, where the key ends.
    while (i < capacity) {
        const uint32_t at = capacity - i >= WIDTH ? i : capacity - WIDTH;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        const __m256i fresh =
            _mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(i - at - 1)));
        const auto zeros = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, zero), fresh)));
        __m256i counted = fresh;
        if (zeros != 0) {
            const uint32_t end = LowestSetBit(zeros);
            counted = _mm256_and_si256(
                counted, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(end)), index));
            length = at + end;
        }
        sum = _mm256_add_epi64(
            sum, _mm256_sad_epu8(_mm256_and_si256(_mm256_xor_si256(v, bias), counted), zero));
        if (zeros != 0) break;
        i = at + WIDTH;
    }
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const uint32_t total = static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
                           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    *biased = total;
    return length;
}
