// The transform's SSE2 kernel, 16 bytes per block (see keystream_vector.cpp for the method).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

// Loaded at kLeading + 16 - n: n leading bytes set.
const unsigned char kLeading[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
// SSE2 has no unsigned 16-bit minimum: min(a, b) = a - (a - b saturated at 0).
__m128i AddMod(__m128i x, __m128i y, __m128i m) {
    const __m128i sum = _mm_add_epi16(x, y);
    return _mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_sub_epi16(sum, m)));
}

__m128i Load(const uint16_t* entries) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
}

void Store(uint16_t* entries, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries), v);
}

}  // namespace

int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    const __m128i m = _mm_set1_epi16(static_cast<short>(lanes->modulus));
    const __m128i stepStep = _mm_set1_epi16(static_cast<short>(lanes->stepStep));
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i modulusLow = _mm_set1_epi8(static_cast<char>(lanes->modulus & 0xFF));
    int32_t opening = lanes->opening;
    __m128i valueEven = Load(lanes->value);
    __m128i valueOdd = Load(lanes->value + 8);
    __m128i stepEven = Load(lanes->step);
    __m128i stepOdd = Load(lanes->step + 8);
    for (int32_t b = 0; b < blocks; ++b) {
        const __m128i low =
            _mm_or_si128(_mm_and_si128(valueEven, lowByte), _mm_slli_epi16(valueOdd, 8));
        __m128i stream = _mm_sub_epi8(one, low);  // low byte of s = 1 - u
        if (opening > 0) {
            // s = 1 + m - u in the opening, unless u is 0.
            const __m128i isZero =
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(valueEven, zero), lowByte),
                             _mm_slli_epi16(_mm_cmpeq_epi16(valueOdd, zero), 8));
            const __m128i leading = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(kLeading + 16 - (opening < 16 ? opening : 16)));
            stream =
                _mm_add_epi8(stream, _mm_and_si128(_mm_andnot_si128(isZero, leading), modulusLow));
            opening -= 16;
        }
        const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + keyPos));
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i mask = _mm_xor_si128(key, stream);
        const __m128i keep = _mm_cmpeq_epi8(in, mask);  // where the XOR would give zero
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data),
                         _mm_xor_si128(in, _mm_andnot_si128(keep, mask)));
        valueEven = AddMod(valueEven, stepEven, m);
        valueOdd = AddMod(valueOdd, stepOdd, m);
        stepEven = AddMod(stepEven, stepStep, m);
        stepOdd = AddMod(stepOdd, stepStep, m);
        data += 16;
        keyPos += 16;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    Store(lanes->value, valueEven);
    Store(lanes->value + 8, valueOdd);
    Store(lanes->step, stepEven);
    Store(lanes->step + 8, stepOdd);
    return keyPos;
}
