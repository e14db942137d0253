// The transform's AVX2 kernel, 32 bytes per block (see keystream_vector.cpp for the method).
// Built with AVX2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

// Loaded at kLeading + 32 - n: n leading bytes set.
const unsigned char kLeading[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
__m256i AddMod(__m256i x, __m256i y, __m256i m) {
    const __m256i sum = _mm256_add_epi16(x, y);
    return _mm256_min_epu16(sum, _mm256_sub_epi16(sum, m));
}

__m256i Load(const uint16_t* entries) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries));
}

void Store(uint16_t* entries, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries), v);
}

}  // namespace

int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    const __m256i m = _mm256_set1_epi16(static_cast<short>(lanes->modulus));
    const __m256i stepStep = _mm256_set1_epi16(static_cast<short>(lanes->stepStep));
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i modulusLow = _mm256_set1_epi8(static_cast<char>(lanes->modulus & 0xFF));
    int32_t opening = lanes->opening;
    __m256i valueEven = Load(lanes->value);
    __m256i valueOdd = Load(lanes->value + 16);
    __m256i stepEven = Load(lanes->step);
    __m256i stepOdd = Load(lanes->step + 16);
    for (int32_t b = 0; b < blocks; ++b) {
        const __m256i low =
            _mm256_or_si256(_mm256_and_si256(valueEven, lowByte), _mm256_slli_epi16(valueOdd, 8));
        __m256i stream = _mm256_sub_epi8(one, low);  // low byte of s = 1 - u
        if (opening > 0) {
            // s = 1 + m - u in the opening, unless u is 0.
            const __m256i isZero =
                _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi16(valueEven, zero), lowByte),
                                _mm256_slli_epi16(_mm256_cmpeq_epi16(valueOdd, zero), 8));
            const __m256i leading = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(kLeading + 32 - (opening < 32 ? opening : 32)));
            stream = _mm256_add_epi8(
                stream, _mm256_and_si256(_mm256_andnot_si256(isZero, leading), modulusLow));
            opening -= 32;
        }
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
    Store(lanes->value, valueEven);
    Store(lanes->value + 16, valueOdd);
    Store(lanes->step, stepEven);
    Store(lanes->step + 16, stepOdd);
    return keyPos;
}
