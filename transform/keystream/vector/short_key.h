// A short key (up to 15 characters, a period of at most SHUFFLED_KEY_PERIOD_MAX with its
// terminating zero) in one register, and its bytes shuffled into the positions a block needs:
// what the short runs, the closed form and the key ring share on units with a byte shuffle. Needs
// Broadcast128(x) (x in every 128-bit lane) and Shuffle8(table, index) (byte i the table's byte
// index[i] & 15 within its lane, or 0 where index[i] has its top bit).
#pragma once

#include <immintrin.h>

#include "transform/keystream/vector/block.h"

namespace {

// A key of up to 15 characters in one register, read without a byte past them, in the words a
// handler copies a short key in (crypt_value.cpp: the first two and the last two, overlapping
// where they share bytes), so that each load is served by the one store before it that wrote its
// bytes; a wider load across several of them waits until they reach the cache. Lanes 0 to 7 hold
// its first eight bytes and 8 to 15 its last eight; under 8 characters lanes 0 to 3 its first
// four and 4 to 7 its last four; under 4, lanes 0 to 2 its bytes. Built in registers: 64-bit
// halves from a register go through memory in the 32-bit build, each a wider load than the
// stores before it.
template <class Ops>
KERNEL_INLINE __m128i ShortKeyWords(const unsigned char* key, int32_t keylen) {
    const auto word = [key](int32_t at) {
        int32_t w;
        __builtin_memcpy(&w, key + at, sizeof w);
        return w;
    };
    if (keylen >= 8) {
        const __m128i low = _mm_insert_epi32(_mm_cvtsi32_si128(word(0)), word(4), 1);
        return _mm_insert_epi32(_mm_insert_epi32(low, word(keylen - 8), 2), word(keylen - 4), 3);
    }
    if (keylen >= 4) return _mm_insert_epi32(_mm_cvtsi32_si128(word(0)), word(keylen - 4), 1);
    int32_t bytes = 0;
    for (int32_t i = 0; i < keylen; ++i) bytes |= key[i] << (8 * i);
    return _mm_cvtsi32_si128(bytes);
}

// The lane of ShortKeyWords that holds key byte p (below keylen), or for the key's terminating
// zero, at keylen, an index with its top bit, where the shuffle gives 0.
constexpr unsigned char ShortKeyLane(int32_t keylen, int32_t p) {
    if (p >= keylen) return 0x80;
    if (keylen >= 8) return static_cast<unsigned char>(p < 8 ? p : p + 16 - keylen);
    if (keylen >= 4) return static_cast<unsigned char>(p < 4 ? p : p + 8 - keylen);
    return static_cast<unsigned char>(p);
}

// The lane of ShortKeyWords that holds the key byte of run byte i, under a key of keylen
// characters that comes round again after its terminating zero.
constexpr unsigned char KeyLaneOf(int32_t keylen, int32_t i) {
    return ShortKeyLane(keylen, i % (keylen + 1));
}

// SHORT_KEY_PATTERNS[keylen]: the lanes of ShortKeyWords that hold the key's period in order.
struct ShortKeyPatterns {
    unsigned char of[16][16];

    constexpr ShortKeyPatterns() : of{} {
        for (int32_t keylen = 0; keylen < 16; ++keylen) {
            for (int32_t p = 0; p < 16; ++p) of[keylen][p] = ShortKeyLane(keylen, p);
        }
    }
};

constexpr ShortKeyPatterns SHORT_KEY_PATTERNS{};

// The key's `period` bytes (at most 16: one shuffle's table) in every 128-bit lane, the last of
// them its terminating zero, which is not read but shuffled in.
template <class Ops>
KERNEL_INLINE typename Ops::Vec ShortKeyPattern(const unsigned char* key, int32_t period) {
    const int32_t keylen = period - 1;
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHORT_KEY_PATTERNS.of[keylen]));
    return Ops::Broadcast128(_mm_shuffle_epi8(ShortKeyWords<Ops>(key, keylen), order));
}

// A block width (or two) modulo each key period a ring is shuffled for.
template <int32_t WIDTH>
struct RingAdvance {
    unsigned char of[SHUFFLED_RING_PERIOD_MAX + 1];

    constexpr RingAdvance() : of{} {
        for (int32_t period = 1; period <= SHUFFLED_RING_PERIOD_MAX; ++period) {
            of[period] = static_cast<unsigned char>(WIDTH % period);
        }
    }
};

template <int32_t WIDTH>
constexpr RingAdvance<WIDTH> RING_ADVANCE{};

}  // namespace
