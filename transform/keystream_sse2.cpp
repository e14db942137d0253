// The transform's SSE2 kernels, 16 bytes per block (the loops are in keystream_kernel_body.h).
// Built with SSE2 enabled and run only where the processor has it: everything here is
// intrinsics or has internal linkage, so no SSE2 code can stand in for a function that the
// rest of the library shares.
#include <immintrin.h>

#include "transform/keystream_kernel_body.h"
#include "transform/keystream_ops128.h"

namespace {

struct Sse2 : Ops128<Sse2> {};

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
