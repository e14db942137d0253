// The transform's SSE2 kernels, 16 bytes per block (the loops are in keystream_kernel_body.h).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream/vector/block.h"
#include "transform/keystream/vector/ops128.h"

namespace {

struct Sse2 : Ops128<Sse2> {};

// The short runs' key, its loads named for the unit they are built for, as every function with
// vector code must be (cmake/check-vector-code.cmake).
struct ClosedFormSse2 {
    static __m128i LoadWord(const unsigned char* p) { return _mm_loadu_si32(p); }

    // The key's halves a word at a time: a handler that has just copied the key wrote it in
    // these words (crypt_value.cpp), and a load served by one store does not wait for the stores
    // to reach the cache, where a wider load across two of them does.
    static __m128i LoadKeyHalves(const unsigned char* p, int32_t length) {
        return _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(LoadWord(p), LoadWord(p + 4)),
            _mm_unpacklo_epi32(LoadWord(p + length - 8), LoadWord(p + length - 4)));
    }
};

}  // namespace

void KeystreamShortSse2(unsigned char* data, int32_t length, const unsigned char* key,
                        int32_t seedRest) {
    ShortRunBody<Sse2>(data, length, ClosedFormSse2::LoadKeyHalves(key, length), seedRest);
}

void KeystreamPairSse2(unsigned char* data, int32_t length, const unsigned char* key,
                       int32_t period, int32_t seedRest) {
    const __m128i first = Sse2::Load(key);
    if (period >= length) {
        PairRunBody<Sse2>(data, length, first, Sse2::Load(key + length - 16), seedRest);
        return;
    }
    // A key of 16 characters or more that comes round again within the run: its first 16 bytes
    // serve the first register, and the last is laid out from the key's last 16 bytes (its
    // terminating zero the last of them) and its first 16 after them.
    unsigned char laid[2 * KEYSTREAM_PAIR_BELOW];
    Sse2::Store(laid + period - 16, Sse2::Load(key + period - 16));
    Sse2::Store(laid + period, first);
    PairRunBody<Sse2>(data, length, first, Sse2::Load(laid + length - 16), seedRest);
}

void KeystreamLinearSse2(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus) {
    LinearRunBody<Sse2, LaidKey>(data, length, key, 0, seedRest, modulus);
}

int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    return KernelBody<Sse2>(data, blocks, ring, keyPos, ringLength, lanes);
}

int32_t KeystreamTableSse2(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                           int32_t opening, const unsigned char* ring, int32_t keyPos,
                           int32_t ringLength) {
    return TableBody<Sse2>(data, blocks, at, base, opening, ring, keyPos, ringLength);
}

void KeystreamTableLastSse2(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                            const unsigned char* key, int32_t keep) {
    TableLastBody<Sse2>(data, at, base, opening, key, keep);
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
    return KeyByteSumBody<Sse2>(bytes, count);
}

uint32_t KeyMeasureSse2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    return KeyMeasureBody<Sse2>(bytes, capacity, biased);
}
