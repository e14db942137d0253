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
    static Vec Gt16(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
    static Vec Mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    // From a register: the 32-bit build's _mm_set1_epi8 of a variable stores the byte and loads
    // a word over it, a load wider than the store before it, which waits until the store reaches
    // the cache.
    static Vec Broadcast32(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }
    static Vec Narrow16(Vec a, Vec b) { return _mm_packs_epi16(a, b); }
    static Vec MinU8(Vec a, Vec b) { return _mm_min_epu8(a, b); }
    static Vec GreaterI8(Vec a, Vec b) { return _mm_cmpgt_epi8(a, b); }
    static uint32_t ByteMask(Vec a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }
    static Vec SumBytes(Vec a) { return _mm_sad_epu8(a, _mm_setzero_si128()); }
    static Vec Add64(Vec a, Vec b) { return _mm_add_epi64(a, b); }
    static uint32_t Total64(Vec a) {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(a)) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(a, a)));
    }
};

// A short run sits in one register as its first 8 bytes and its last 8, which overlap unless the
// run is a whole block: two loads and two stores that touch only the run's bytes, where a
// byte-wise loop would carry the keystream from byte to byte. Row length - KEYSTREAM_SHORT_LEAST
// holds, for each lane, the low byte of -S(i) of the byte i that the lane holds.
struct ShortStreams {
    unsigned char row[KEYSTREAM_SHORT_BELOW - KEYSTREAM_SHORT_LEAST][16];

    constexpr ShortStreams() : row{} {
        for (int32_t length = KEYSTREAM_SHORT_LEAST; length < KEYSTREAM_SHORT_BELOW; ++length) {
            for (int32_t lane = 0; lane < 16; ++lane) {
                const int32_t i = lane < 8 ? lane : length - 16 + lane;
                const int32_t sum = (i + 1) * length - i * (i + 1) / 2;
                row[length - KEYSTREAM_SHORT_LEAST][lane] = static_cast<unsigned char>(-sum & 0xFF);
            }
        }
    }
};

constexpr ShortStreams SHORT_STREAMS{};

// The short runs' kernel, its pieces named for the unit they are built for, as every function
// with vector code must be (cmake/check-vector-code.cmake).
struct ClosedFormSse2 {
    static __m128i LoadHalf(const unsigned char* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    static __m128i LoadWord(const unsigned char* p) { return _mm_loadu_si32(p); }

    // The key's halves a word at a time: a handler that has just copied the key wrote it in
    // these words (crypt_value.cpp), and a load served by one store does not wait for the stores
    // to reach the cache, where a wider load across two of them does.
    static __m128i LoadKeyHalves(const unsigned char* p, int32_t length) {
        return _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(LoadWord(p), LoadWord(p + 4)),
            _mm_unpacklo_epi32(LoadWord(p + length - 8), LoadWord(p + length - 4)));
    }

    static void Short(unsigned char* data, int32_t length, const unsigned char* key,
                      int32_t seedRest) {
        const uint32_t seed = (static_cast<uint32_t>(seedRest) + 1u) & 0xFFu;
        const __m128i stream =
            Sse2::Add8(Sse2::Broadcast32(seed * 0x01010101u),
                       Sse2::Load(SHORT_STREAMS.row[length - KEYSTREAM_SHORT_LEAST]));
        const __m128i bytes = _mm_unpacklo_epi64(LoadHalf(data), LoadHalf(data + length - 8));
        const __m128i mask = Sse2::Xor(LoadKeyHalves(key, length), stream);
        // A byte equal to its mask would become 0 and is kept.
        const __m128i mixed = Sse2::Xor(bytes, Sse2::AndNot(Sse2::Eq8(bytes, mask), mask));
        // Where the halves overlap, both hold the same bytes: the order of the stores does not
        // matter.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data + length - 8),
                         _mm_unpackhi_epi64(mixed, mixed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data), mixed);
    }
};

}  // namespace

void KeystreamShortSse2(unsigned char* data, int32_t length, const unsigned char* key,
                        int32_t seedRest) {
    ClosedFormSse2::Short(data, length, key, seedRest);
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
