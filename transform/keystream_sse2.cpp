// The transform's SSE2 kernel, 16 bytes per block (see keystream_vector.cpp for the method).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
// SSE2 has no unsigned 16-bit minimum: min(a, b) = a - (a - b saturated at 0).
__m128i AddMod(__m128i x, __m128i y, __m128i m) {
    const __m128i sum = _mm_add_epi16(x, y);
    return _mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_sub_epi16(sum, m)));
}

// Lane k of the even half serves byte 2k of a block, lane k of the odd half byte 2k + 1, so
// that the keystream bytes interleave back into place with one shift and one OR.
__m128i LoadHalf(const uint16_t* entries, int half) {
    alignas(16) uint16_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = entries[2 * k + half];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

void StoreHalf(uint16_t* entries, int half, __m128i v) {
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (int k = 0; k < 8; ++k) entries[2 * k + half] = lanes[k];
}

}  // namespace

int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    const __m128i m = _mm_set1_epi16(static_cast<short>(lanes->modulus));
    const __m128i stepStep = _mm_set1_epi16(static_cast<short>(lanes->stepStep));
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i one = _mm_set1_epi8(1);
    __m128i valueEven = LoadHalf(lanes->value, 0);
    __m128i valueOdd = LoadHalf(lanes->value, 1);
    __m128i stepEven = LoadHalf(lanes->step, 0);
    __m128i stepOdd = LoadHalf(lanes->step, 1);
    for (int32_t b = 0; b < blocks; ++b) {
        const __m128i low =
            _mm_or_si128(_mm_and_si128(valueEven, lowByte), _mm_slli_epi16(valueOdd, 8));
        const __m128i stream = _mm_sub_epi8(one, low);  // low byte of s = 1 - u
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
    StoreHalf(lanes->value, 0, valueEven);
    StoreHalf(lanes->value, 1, valueOdd);
    StoreHalf(lanes->step, 0, stepEven);
    StoreHalf(lanes->step, 1, stepOdd);
    return keyPos;
}
