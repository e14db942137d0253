// The transform's AVX2 kernels, 32 bytes per block (see keystream_vector.cpp for the method).
// Built with AVX2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHalf = kWidth / 2;

// Loaded at kLeading + kWidth - n: n leading bytes set.
const unsigned char kLeading[2 * kWidth] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

using Vec = __m256i;

Vec Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const Vec*>(p));
}
void Store(void* p, Vec v) {
    _mm256_storeu_si256(static_cast<Vec*>(p), v);
}

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
Vec AddMod(Vec x, Vec y, Vec m) {
    const Vec sum = _mm256_add_epi16(x, y);
    return _mm256_min_epu16(sum, _mm256_sub_epi16(sum, m));
}

// The lanes of one block, and their step to the next.
struct Lanes {
    Vec valueEven, valueOdd, stepEven, stepOdd, m, stepStep;

    explicit Lanes(const KeystreamLanes* lanes)
        : valueEven(Load(lanes->value)),
          valueOdd(Load(lanes->value + kHalf)),
          stepEven(Load(lanes->step)),
          stepOdd(Load(lanes->step + kHalf)),
          m(_mm256_set1_epi16(static_cast<short>(lanes->modulus))),
          stepStep(_mm256_set1_epi16(static_cast<short>(lanes->stepStep))) {}

    void Save(KeystreamLanes* lanes) const {
        Store(lanes->value, valueEven);
        Store(lanes->value + kHalf, valueOdd);
        Store(lanes->step, stepEven);
        Store(lanes->step + kHalf, stepOdd);
    }

    // Low bytes of the lanes in byte order: even lanes in the even bytes, odd in the odd.
    Vec LowBytes() const {
        return _mm256_or_si256(_mm256_and_si256(valueEven, _mm256_set1_epi16(0x00FF)),
                               _mm256_slli_epi16(valueOdd, 8));
    }

    void Advance() {
        valueEven = AddMod(valueEven, stepEven, m);
        valueOdd = AddMod(valueOdd, stepOdd, m);
        stepEven = AddMod(stepEven, stepStep, m);
        stepOdd = AddMod(stepOdd, stepStep, m);
    }
};

// data ^ mask where that is not zero, data where it is.
void MixBlock(unsigned char* data, Vec mask) {
    const Vec in = Load(data);
    const Vec keep = _mm256_cmpeq_epi8(in, mask);
    Store(data, _mm256_xor_si256(in, _mm256_andnot_si256(keep, mask)));
}

}  // namespace

int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    Lanes l(lanes);
    const Vec one = _mm256_set1_epi8(1);
    const Vec zero = _mm256_setzero_si256();
    const Vec modulusLow = _mm256_set1_epi8(static_cast<char>(lanes->modulus & 0xFF));
    int32_t opening = lanes->opening;
    for (int32_t b = 0; b < blocks; ++b) {
        Vec stream = _mm256_sub_epi8(one, l.LowBytes());  // low byte of s = 1 - u
        if (opening > 0) {
            // s = 1 + m - u in the opening, unless u is 0.
            const Vec isZero = _mm256_or_si256(
                _mm256_and_si256(_mm256_cmpeq_epi16(l.valueEven, zero), _mm256_set1_epi16(0xFF)),
                _mm256_slli_epi16(_mm256_cmpeq_epi16(l.valueOdd, zero), 8));
            const Vec leading = Load(kLeading + kWidth - (opening < kWidth ? opening : kWidth));
            stream = _mm256_add_epi8(
                stream, _mm256_and_si256(_mm256_andnot_si256(isZero, leading), modulusLow));
            opening -= kWidth;
        }
        MixBlock(data, _mm256_xor_si256(Load(ring + keyPos), stream));
        l.Advance();
        data += kWidth;
        keyPos += kWidth;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    l.Save(lanes);
    return keyPos;
}

void KeystreamFillAvx2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    Lanes l(lanes);
    const Vec one = _mm256_set1_epi8(1);
    for (int32_t b = 0; b < blocks; ++b) {
        Store(out, _mm256_sub_epi8(one, l.LowBytes()));
        l.Advance();
        out += kWidth;
    }
    l.Save(lanes);
}

int32_t KeystreamMixAvx2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength) {
    int32_t at = *streamPos;
    for (int32_t b = 0; b < blocks; ++b) {
        MixBlock(data, _mm256_xor_si256(Load(ring + keyPos), Load(stream + at)));
        data += kWidth;
        at += kWidth;
        if (at >= streamPeriod) at -= streamPeriod;
        keyPos += kWidth;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    *streamPos = at;
    return keyPos;
}
