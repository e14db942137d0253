// The transform's AVX2 kernel, 32 bytes per block (see keystream_vector.cpp for the method).
// Built with AVX2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
__m256i AddMod(__m256i x, __m256i y, __m256i m) {
    const __m256i sum = _mm256_add_epi16(x, y);
    return _mm256_min_epu16(sum, _mm256_sub_epi16(sum, m));
}

// Lane k of the even half serves byte 2k of a block, lane k of the odd half byte 2k + 1, so
// that the keystream bytes interleave back into place with one shift and one OR.
__m256i LoadHalf(const uint16_t* entries, int half) {
    alignas(32) uint16_t lanes[16];
    for (int k = 0; k < 16; ++k) lanes[k] = entries[2 * k + half];
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

void StoreHalf(uint16_t* entries, int half, __m256i v) {
    alignas(32) uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    for (int k = 0; k < 16; ++k) entries[2 * k + half] = lanes[k];
}

}  // namespace

int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    const __m256i m = _mm256_set1_epi16(static_cast<short>(lanes->modulus));
    const __m256i stepStep = _mm256_set1_epi16(static_cast<short>(lanes->stepStep));
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i one = _mm256_set1_epi8(1);
    __m256i valueEven = LoadHalf(lanes->value, 0);
    __m256i valueOdd = LoadHalf(lanes->value, 1);
    __m256i stepEven = LoadHalf(lanes->step, 0);
    __m256i stepOdd = LoadHalf(lanes->step, 1);
    for (int32_t b = 0; b < blocks; ++b) {
        const __m256i low =
            _mm256_or_si256(_mm256_and_si256(valueEven, lowByte), _mm256_slli_epi16(valueOdd, 8));
        const __m256i stream = _mm256_sub_epi8(one, low);  // low byte of s = 1 - u
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + keyPos));
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
        const __m256i mask = _mm256_xor_si256(key, stream);
        const __m256i keep = _mm256_cmpeq_epi8(in, mask);  // where the XOR would give zero
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data),
                            _mm256_xor_si256(in, _mm256_andnot_si256(keep, mask)));
        valueEven = AddMod(valueEven, stepEven, m);
        valueOdd = AddMod(valueOdd, stepOdd, m);
        stepEven = AddMod(stepEven, stepStep, m);
        stepOdd = AddMod(stepOdd, stepStep, m);
        data += 32;
        keyPos += 32;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    StoreHalf(lanes->value, 0, valueEven);
    StoreHalf(lanes->value, 1, valueOdd);
    StoreHalf(lanes->step, 0, stepEven);
    StoreHalf(lanes->step, 1, stepOdd);
    return keyPos;
}
