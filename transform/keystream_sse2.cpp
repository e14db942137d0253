// The transform's SSE2 kernels, 16 bytes per block (see keystream_vector.cpp for the method).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernels.h"

namespace {

constexpr int32_t kWidth = 16;
constexpr int32_t kHalf = kWidth / 2;

// Loaded at kLeading + kWidth - n: n leading bytes set.
const unsigned char kLeading[2 * kWidth] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

using Vec = __m128i;

Vec Load(const void* p) {
    return _mm_loadu_si128(static_cast<const Vec*>(p));
}
void Store(void* p, Vec v) {
    _mm_storeu_si128(static_cast<Vec*>(p), v);
}

// (x + y) mod m for x, y in [0, m), m <= 2^15: when the sum is below m, sum - m wraps above it.
// SSE2 has no unsigned 16-bit minimum: min(a, b) = a - (a - b saturated at 0).
Vec AddMod(Vec x, Vec y, Vec m) {
    const Vec sum = _mm_add_epi16(x, y);
    return _mm_sub_epi16(sum, _mm_subs_epu16(sum, _mm_sub_epi16(sum, m)));
}

// The lanes of one block, and their step to the next.
struct Lanes {
    Vec valueEven, valueOdd, stepEven, stepOdd, m, stepStep;

    explicit Lanes(const KeystreamLanes* lanes)
        : valueEven(Load(lanes->value)),
          valueOdd(Load(lanes->value + kHalf)),
          stepEven(Load(lanes->step)),
          stepOdd(Load(lanes->step + kHalf)),
          m(_mm_set1_epi16(static_cast<short>(lanes->modulus))),
          stepStep(_mm_set1_epi16(static_cast<short>(lanes->stepStep))) {}

    void Save(KeystreamLanes* lanes) const {
        Store(lanes->value, valueEven);
        Store(lanes->value + kHalf, valueOdd);
        Store(lanes->step, stepEven);
        Store(lanes->step + kHalf, stepOdd);
    }

    // Low bytes of the lanes in byte order: even lanes in the even bytes, odd in the odd.
    Vec LowBytes() const {
        return _mm_or_si128(_mm_and_si128(valueEven, _mm_set1_epi16(0x00FF)),
                            _mm_slli_epi16(valueOdd, 8));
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
    const Vec keep = _mm_cmpeq_epi8(in, mask);
    Store(data, _mm_xor_si128(in, _mm_andnot_si128(keep, mask)));
}

}  // namespace

int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    Lanes l(lanes);
    const Vec one = _mm_set1_epi8(1);
    const Vec zero = _mm_setzero_si128();
    const Vec modulusLow = _mm_set1_epi8(static_cast<char>(lanes->modulus & 0xFF));
    int32_t opening = lanes->opening;
    for (int32_t b = 0; b < blocks; ++b) {
        Vec stream = _mm_sub_epi8(one, l.LowBytes());  // low byte of s = 1 - u
        if (opening > 0) {
            // s = 1 + m - u in the opening, unless u is 0.
            const Vec isZero = _mm_or_si128(
                _mm_and_si128(_mm_cmpeq_epi16(l.valueEven, zero), _mm_set1_epi16(0xFF)),
                _mm_slli_epi16(_mm_cmpeq_epi16(l.valueOdd, zero), 8));
            const Vec leading = Load(kLeading + kWidth - (opening < kWidth ? opening : kWidth));
            stream =
                _mm_add_epi8(stream, _mm_and_si128(_mm_andnot_si128(isZero, leading), modulusLow));
            opening -= kWidth;
        }
        MixBlock(data, _mm_xor_si128(Load(ring + keyPos), stream));
        l.Advance();
        data += kWidth;
        keyPos += kWidth;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    l.Save(lanes);
    return keyPos;
}

void KeystreamFillSse2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    Lanes l(lanes);
    const Vec one = _mm_set1_epi8(1);
    for (int32_t b = 0; b < blocks; ++b) {
        Store(out, _mm_sub_epi8(one, l.LowBytes()));
        l.Advance();
        out += kWidth;
    }
    l.Save(lanes);
}

int32_t KeystreamMixSse2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength) {
    int32_t at = *streamPos;
    for (int32_t b = 0; b < blocks; ++b) {
        MixBlock(data, _mm_xor_si128(Load(ring + keyPos), Load(stream + at)));
        data += kWidth;
        at += kWidth;
        if (at >= streamPeriod) at -= streamPeriod;
        keyPos += kWidth;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    *streamPos = at;
    return keyPos;
}
