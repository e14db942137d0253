// The transform's AVX2 kernels, 32 bytes per block (the loops are in keystream_kernel_body.h).
// Built with AVX2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream/vector/block.h"
#include "transform/keystream/vector/ops128.h"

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
    static Vec Gt16(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec Broadcast32(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }
    // The pack works within each 128-bit half; the 64-bit quarters put back in order.
    static Vec Narrow16(Vec a, Vec b) {
        return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    }
    static Vec MinU8(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
    static Vec Broadcast128(__m128i x) { return _mm256_broadcastsi128_si256(x); }
    static Vec Shuffle8(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
    static Vec PickWhereAbove8(Vec x, Vec limit, Vec a, Vec b) {
        return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi8(x, limit));
    }
    static Vec GreaterI8(Vec a, Vec b) { return _mm256_cmpgt_epi8(a, b); }
    static uint32_t ByteMask(Vec a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }
    static Vec SumBytes(Vec a) { return _mm256_sad_epu8(a, _mm256_setzero_si256()); }
    static Vec Add64(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
    static Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec SignedPairSums(Vec a) { return _mm256_maddubs_epi16(_mm256_set1_epi8(1), a); }
    static Vec WidenPairs16(Vec a) { return _mm256_madd_epi16(a, _mm256_set1_epi16(1)); }
    static uint32_t Total32(Vec a) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        half = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x55));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
    }
    static uint32_t Total64(Vec a) {
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(half)) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
    }
};

// AVX2's 128-bit registers, with the byte shuffle that SSE2 lacks: the closed form of runs shorter
// than a block of 32 under a short key, in blocks of 16.
struct Avx2Narrow : Ops128<Avx2Narrow> {
    static Vec Broadcast128(__m128i x) { return x; }
    static Vec Shuffle8(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
};

}  // namespace

void KeystreamShortShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                                int32_t period, int32_t seedRest) {
    ShortRunBody<Avx2Narrow>(data, length, ShortRunShuffledKey<Avx2Narrow>(key, period, length),
                             seedRest);
}

void KeystreamPairShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                               int32_t period, int32_t seedRest) {
    PairRunShuffledBody<Avx2Narrow>(data, length, key, period, seedRest);
}

void KeystreamWidePairAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                           int32_t period, int32_t seedRest) {
    if (period >= length) {
        PairRunBody<Avx2>(data, length, Avx2::Load(key), Avx2::Load(key + length - Avx2::WIDTH),
                          seedRest);
    } else {
        PairRunShuffledBody<Avx2>(data, length, key, period, seedRest);
    }
}

void KeystreamLinearAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus) {
    if (length < Avx2::WIDTH) {
        KeystreamLinearSse2(data, length, key, seedRest, modulus);
    } else {
        LinearRunBody<Avx2, LaidKey>(data, length, key, 0, seedRest, modulus);
    }
}

void KeystreamLinearShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                                 int32_t period, int32_t seedRest, int32_t modulus) {
    LinearRunBody<Avx2, ShuffledKey>(data, length, key, period, seedRest, modulus);
}

void KeystreamLinearShuffledNarrowAvx2(unsigned char* data, int32_t length,
                                       const unsigned char* key, int32_t period, int32_t seedRest,
                                       int32_t modulus) {
    LinearRunBody<Avx2Narrow, ShuffledKey>(data, length, key, period, seedRest, modulus);
}

int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    return KernelBody<Avx2>(data, blocks, ring, keyPos, ringLength, lanes);
}

int32_t KeystreamTableAvx2(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                           int32_t opening, const unsigned char* ring, int32_t keyPos,
                           int32_t ringLength) {
    return TableBody<Avx2>(data, blocks, at, base, opening, ring, keyPos, ringLength);
}

void KeystreamTableLastAvx2(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                            const unsigned char* key, int32_t keep) {
    TableLastBody<Avx2>(data, at, base, opening, key, keep);
}

void KeystreamFillAvx2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    FillBody<Avx2>(out, blocks, lanes);
}

void KeystreamSetUpAvx2(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
    SetUpBody<Avx2>(lanes, value0, gain, step0);
}

int32_t KeystreamMixAvx2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength) {
    return MixBody<Avx2>(data, blocks, stream, streamPos, streamPeriod, ring, keyPos, ringLength);
}

uint32_t KeyByteSumAvx2(const unsigned char* bytes, uint32_t count) {
    return KeyByteSumBody<Avx2>(bytes, count);
}

uint32_t KeyMeasureAvx2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    return KeyMeasureBody<Avx2>(bytes, capacity, biased);
}

void KeystreamRingAvx2(unsigned char* ring, const unsigned char* key, int32_t period,
                       int32_t fill) {
    RingBody<Avx2>(ring, key, period, fill);
}

void KeystreamRepeatAvx2(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill) {
    RepeatBody<Avx2>(ring, key, period, fill);
}
