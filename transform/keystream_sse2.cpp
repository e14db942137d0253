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

// Lane j's j * (j + 1) / 2, that less 16 * j, and 16 * j, all modulo 256.
const unsigned char LANE_TRIANGLES[16] = {0,  1,  3,  6,  10, 15, 21,  28,
                                          36, 45, 55, 66, 78, 91, 105, 120};
const unsigned char LANE_TRIANGLES_LESS_BLOCK[16] = {0,   241, 227, 214, 202, 191, 181, 172,
                                                     164, 157, 151, 146, 142, 139, 137, 136};
const unsigned char LANE_BLOCK_STEPS[16] = {0,   16,  32,  48,  64,  80,  96,  112,
                                            128, 144, 160, 176, 192, 208, 224, 240};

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

// The closed-form kernels, their pieces named for the unit they are built for, as every function
// with vector code must be (cmake/check-vector-code.cmake).
struct ClosedFormSse2 {
    static __m128i LoadBlock(const void* p) {
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
    }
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

    // The low byte of x in every lane, from a register: the 32-bit build's _mm_set1_epi8 stores
    // the byte and loads a word over it, and a load wider than the store before it waits until
    // the store reaches the cache.
    static __m128i BroadcastByte(uint32_t x) {
        return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int32_t>((x & 0xFFu) * 0x01010101u)),
                                 0);
    }

    // The XOR with key and keystream; a byte whose result would be 0 keeps its value.
    static __m128i MixBytes(__m128i bytes, __m128i key, __m128i stream) {
        const __m128i mixed = _mm_xor_si128(_mm_xor_si128(bytes, key), stream);
        return _mm_or_si128(mixed,
                            _mm_and_si128(_mm_cmpeq_epi8(mixed, _mm_setzero_si128()), bytes));
    }

    static void Short(unsigned char* data, int32_t length, const unsigned char* key,
                      int32_t seedRest) {
        const __m128i stream =
            _mm_add_epi8(BroadcastByte(static_cast<uint32_t>(seedRest) + 1u),
                         LoadBlock(SHORT_STREAMS.row[length - KEYSTREAM_SHORT_LEAST]));
        const __m128i bytes = _mm_unpacklo_epi64(LoadHalf(data), LoadHalf(data + length - 8));
        const __m128i mixed = MixBytes(bytes, LoadKeyHalves(key, length), stream);
        // Where the halves overlap, both hold the same bytes: the order of the stores does not
        // matter.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data + length - 8),
                         _mm_unpackhi_epi64(mixed, mixed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(data), mixed);
    }

    // 16-bit x in every lane, from a register.
    static __m128i Broadcast16(uint32_t x) {
        return _mm_shuffle_epi32(
            _mm_cvtsi32_si128(static_cast<int32_t>((x & 0xFFFFu) * 0x00010001u)), 0);
    }

    // All ones in the bytes j (of a block) where j * ahead - j * (j + 1) / 2, what q gains from
    // the block's first byte to byte j, reaches `distance` (at least 1). Every gain is below 2^15.
    static __m128i ReachedFrom(int32_t ahead, int32_t distance) {
        const __m128i gain = Broadcast16(static_cast<uint32_t>(ahead));
        const __m128i below = Broadcast16(static_cast<uint32_t>(distance - 1));
        const __m128i low =
            _mm_sub_epi16(_mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), gain),
                          _mm_setr_epi16(0, 1, 3, 6, 10, 15, 21, 28));
        const __m128i high =
            _mm_sub_epi16(_mm_mullo_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), gain),
                          _mm_setr_epi16(36, 45, 55, 66, 78, 91, 105, 120));
        return _mm_packs_epi16(_mm_cmpgt_epi16(low, below), _mm_cmpgt_epi16(high, below));
    }

    // WRAPS false: a run whose q never reaches the modulus (its sum needs no remainder) skips the
    // tracking of q, which made a host's call on 255 bytes take 1.19 times as long.
    template <bool WRAPS>
    static void Linear(unsigned char* data, int32_t length, const unsigned char* key,
                       int32_t seedRest, int32_t modulus) {
        const auto n = static_cast<uint32_t>(length);
        const uint32_t c = static_cast<uint32_t>(seedRest) + 1u;
        const auto m = static_cast<uint32_t>(modulus);
        // j * n modulo 256 in every lane j, from 16-bit products.
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i n16 = Broadcast16(n);
        const __m128i jn = _mm_packus_epi16(
            _mm_and_si128(_mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), n16), low),
            _mm_and_si128(_mm_mullo_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), n16), low));
        // Before any remainder: block 0, byte j, c - S(j) = c - (j + 1) * n + j * (j + 1) / 2.
        __m128i stream =
            _mm_sub_epi8(_mm_add_epi8(BroadcastByte(c - n), LoadBlock(LANE_TRIANGLES)), jn);
        const __m128i step =
            _mm_add_epi8(BroadcastByte(136u - 16u * n), LoadBlock(LANE_BLOCK_STEPS));
        // The remainders: with q = S(i) - seedRest, s - 1 = -q + m * K, where K counts the
        // multiples of m from m on that q has reached (none while q < m: the opening, and the
        // bytes after it until the first wrap). q grows by less than m over a block, so K gains
        // at most 1 within it, from the byte where q reaches `next`.
        const __m128i wrap = BroadcastByte(m);
        int32_t q = length - seedRest;
        const int32_t wrapsBefore = q >= modulus ? q / modulus : 0;
        int32_t next = (wrapsBefore + 1) * modulus;
        stream = _mm_add_epi8(stream, BroadcastByte(m * static_cast<uint32_t>(wrapsBefore)));
        // The last block ends with the run. Its bytes are read before any store, so that no load
        // waits on a store it overlaps; those it shares with the block before come out the same.
        const int32_t tailAt = length - 16;
        const __m128i tailBytes = LoadBlock(data + tailAt);
        const __m128i tailKey = LoadBlock(key + tailAt);
        const int32_t blocks = length / 16;
        for (int32_t b = 0; b < blocks; ++b) {
            // q gains ahead - 1, ahead - 2, ... over the block's bytes.
            const int32_t ahead = length - 16 * b;
            __m128i blockStream = stream;
            if (WRAPS && q + 15 * ahead - 120 >= next) {
                blockStream =
                    _mm_add_epi8(stream, _mm_and_si128(ReachedFrom(ahead, next - q), wrap));
                stream = _mm_add_epi8(stream, wrap);
                next += modulus;
            }
            unsigned char* at = data + 16 * b;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                             MixBytes(LoadBlock(at), LoadBlock(key + 16 * b), blockStream));
            stream = _mm_add_epi8(stream, step);
            q += 16 * ahead - 136;
        }
        if (length % 16 != 0) {
            // Byte tailAt + j: c - S(tailAt) + j * (tailAt - n) + j * (j + 1) / 2, where
            // tailAt - n = -16, and the remainders as above from tailAt's q.
            const auto o = static_cast<uint32_t>(tailAt);
            const uint32_t sum = (o + 1) * n - o * (o + 1) / 2;
            const int32_t tailQ = static_cast<int32_t>(sum) - seedRest;
            const int32_t tailWraps = tailQ >= modulus ? tailQ / modulus : 0;
            const int32_t tailNext = (tailWraps + 1) * modulus;
            __m128i tail =
                _mm_add_epi8(BroadcastByte(c - sum + m * static_cast<uint32_t>(tailWraps)),
                             LoadBlock(LANE_TRIANGLES_LESS_BLOCK));
            if (WRAPS && tailQ + 15 * 16 - 120 >= tailNext) {
                tail = _mm_add_epi8(tail, _mm_and_si128(ReachedFrom(16, tailNext - tailQ), wrap));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + tailAt),
                             MixBytes(tailBytes, tailKey, tail));
        }
    }
};

}  // namespace

void KeystreamShortSse2(unsigned char* data, int32_t length, const unsigned char* key,
                        int32_t seedRest) {
    ClosedFormSse2::Short(data, length, key, seedRest);
}

void KeystreamLinearSse2(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus) {
    // The largest q is the last byte's, S(length - 1) - seedRest = length * (length + 1) / 2
    // - seedRest.
    if (length * (length + 1) / 2 - seedRest < modulus) {
        ClosedFormSse2::Linear<false>(data, length, key, seedRest, modulus);
    } else {
        ClosedFormSse2::Linear<true>(data, length, key, seedRest, modulus);
    }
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
