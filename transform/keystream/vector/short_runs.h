// The short and pair kernels (kernels.h): a whole run of 8 to 64 bytes in one or two registers,
// its first bytes and its last, which overlap unless the run fills them: two loads and two stores
// per register that touch only the run's bytes, where a byte-wise loop would carry the keystream
// from byte to byte and the closed form's blocks cost their set-up. Each lane's keystream byte is
// the seed's low byte plus a constant of the run's length (StreamLowOf), from a table per length.
// Besides what block.h lists, needs Broadcast32 (a 32-bit number in every lane, from a register
// rather than through memory); the shuffled kernels need what short_key.h lists.
#pragma once

#include <immintrin.h>

#include "transform/keystream/vector/block.h"
#include "transform/keystream/vector/short_key.h"

namespace {

// A short run sits in one 16-byte register as its first 8 bytes and its last 8,
// which overlap unless the run is a whole block: two loads and two stores that touch only the
// run's bytes, where a byte-wise loop would carry the keystream from byte to byte. Lane k holds
// byte ShortRunByte(length, k) of the run.
constexpr int32_t ShortRunByte(int32_t length, int32_t lane) {
    return lane < 8 ? lane : length - 16 + lane;
}

// The low byte of -S(i), S(i) = (i + 1) * length - i * (i + 1) / 2, for byte i of a whole run:
// the run's keystream at that byte, less its seed.
constexpr unsigned char StreamLowOf(int32_t length, int32_t i) {
    return static_cast<unsigned char>(-((i + 1) * length - i * (i + 1) / 2) & 0xFF);
}

// Row length - SHORT_RUN_MIN: in each lane the low byte of -S(i) of the byte i it holds.
constexpr int32_t SHORT_RUN_ROWS = SHORT_RUN_MAX - SHORT_RUN_MIN + 1;
struct ShortRunLanes {
    unsigned char stream[SHORT_RUN_ROWS][16];

    constexpr ShortRunLanes() : stream{} {
        for (int32_t length = SHORT_RUN_MIN; length <= SHORT_RUN_MAX; ++length) {
            for (int32_t lane = 0; lane < 16; ++lane) {
                stream[length - SHORT_RUN_MIN][lane] =
                    StreamLowOf(length, ShortRunByte(length, lane));
            }
        }
    }
};

constexpr ShortRunLanes SHORT_RUN_LANES{};

// [keylen][row]: the lane of ShortKeyWords that holds the key byte of each lane of a short run of
// SHORT_RUN_MIN + row bytes.
struct ShortRunKeyLanes {
    unsigned char of[16][SHORT_RUN_ROWS][16];

    constexpr ShortRunKeyLanes() : of{} {
        for (int32_t keylen = 0; keylen < 16; ++keylen) {
            for (int32_t row = 0; row < SHORT_RUN_ROWS; ++row) {
                for (int32_t lane = 0; lane < 16; ++lane) {
                    of[keylen][row][lane] =
                        KeyLaneOf(keylen, ShortRunByte(SHORT_RUN_MIN + row, lane));
                }
            }
        }
    }
};

constexpr ShortRunKeyLanes SHORT_RUN_KEY_LANES{};

// A short run on a unit of 16-byte registers, with the key bytes of the run's lanes in `key`.
template <class Ops>
void ShortRunBody(unsigned char* data, int32_t length, typename Ops::Vec key, int32_t seedRest) {
    using Vec = typename Ops::Vec;
    static_assert(Ops::WIDTH == 16);
    const auto half = [](const unsigned char* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    const uint32_t seed = (static_cast<uint32_t>(seedRest) + 1u) & 0xFFu;
    const Vec stream = Ops::Add8(Ops::Broadcast32(seed * 0x01010101u),
                                 Ops::Load(SHORT_RUN_LANES.stream[length - SHORT_RUN_MIN]));
    const Vec bytes = _mm_unpacklo_epi64(half(data), half(data + length - 8));
    const Vec mask = Ops::Xor(key, stream);
    // A byte equal to its mask would become 0 and is kept.
    const Vec mixed = Ops::Xor(bytes, Ops::AndNot(Ops::Eq8(bytes, mask), mask));
    // Where the halves overlap, both hold the same bytes: the order of the stores does not
    // matter.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + length - 8),
                     _mm_unpackhi_epi64(mixed, mixed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data), mixed);
}

// A short run's key where the key comes round again within it, each lane's byte shuffled out of
// the key's words, for a unit with a byte shuffle.
template <class Ops>
KERNEL_INLINE typename Ops::Vec ShortRunShuffledKey(const unsigned char* key, int32_t period,
                                                    int32_t length) {
    const int32_t keylen = period - 1;
    const __m128i lanes = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(SHORT_RUN_KEY_LANES.of[keylen][length - SHORT_RUN_MIN]));
    return _mm_shuffle_epi8(ShortKeyWords<Ops>(key, keylen), lanes);
}

// A run of W to 2 * W bytes sits in two registers of W bytes, its first W bytes and its last W,
// which overlap unless the run is 2 * W bytes long. Register 0 holds bytes 0 to W - 1, register 1
// the last W.
static_assert(PAIR_RUN_MIN == 16 && PAIR_RUN_MAX == 2 * 16 &&
              WIDE_PAIR_RUN_MIN == PAIR_RUN_MAX + 1 && WIDE_PAIR_RUN_MAX == 2 * 32);
template <int32_t W>
constexpr int32_t PairRunByte(int32_t length, int32_t half, int32_t lane) {
    return half == 0 ? lane : length - W + lane;
}

// Row length - W: for each register's lanes the low byte of -S(i).
template <int32_t W>
struct PairRunStreams {
    unsigned char row[W + 1][2][W];

    constexpr PairRunStreams() : row{} {
        for (int32_t r = 0; r <= W; ++r) {
            const int32_t length = W + r;
            for (int32_t half = 0; half < 2; ++half) {
                for (int32_t lane = 0; lane < W; ++lane) {
                    row[r][half][lane] = StreamLowOf(length, PairRunByte<W>(length, half, lane));
                }
            }
        }
    }
};

template <int32_t W>
constexpr PairRunStreams<W> PAIR_RUN_STREAMS{};

// [keylen][i]: the lane of ShortKeyWords that holds the key byte of run byte i, for keys of up to
// 15 characters and the bytes of a pair of registers of W: a register's lanes are the W entries
// from its first byte on.
template <int32_t W>
struct PairKeyLanes {
    unsigned char row[16][2 * W];

    constexpr PairKeyLanes() : row{} {
        for (int32_t keylen = 0; keylen < 16; ++keylen) {
            for (int32_t i = 0; i < 2 * W; ++i) row[keylen][i] = KeyLaneOf(keylen, i);
        }
    }
};

template <int32_t W>
constexpr PairKeyLanes<W> PAIR_KEY_LANES{};

// A pair on a unit of W-byte registers, with the key bytes of the run's first W bytes in
// `keyFirst` and of its last W in `keyLast`. Both registers
// are loaded before either is stored; where they overlap, both hold the same bytes.
template <class Ops>
void PairRunBody(unsigned char* data, int32_t length, typename Ops::Vec keyFirst,
                 typename Ops::Vec keyLast, int32_t seedRest) {
    using Vec = typename Ops::Vec;
    constexpr int32_t W = Ops::WIDTH;
    const auto& streams = PAIR_RUN_STREAMS<W>.row[length - W];
    const uint32_t seed = (static_cast<uint32_t>(seedRest) + 1u) & 0xFFu;
    const Vec start = Ops::Broadcast32(seed * 0x01010101u);
    const Vec first = Ops::Load(data);
    const Vec last = Ops::Load(data + length - W);
    MixLoadedBlock<Ops>(data + length - W, last,
                        Ops::Xor(keyLast, Ops::Add8(start, Ops::Load(streams[1]))));
    MixLoadedBlock<Ops>(data, first, Ops::Xor(keyFirst, Ops::Add8(start, Ops::Load(streams[0]))));
}

// A pair's body with each register's key bytes shuffled out of the key's words, for a key of
// `period` 16 or less that comes round again within the run, on a unit with a byte shuffle.
template <class Ops>
void PairRunShuffledBody(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t period, int32_t seedRest) {
    constexpr int32_t W = Ops::WIDTH;
    const int32_t keylen = period - 1;
    const typename Ops::Vec words = Ops::Broadcast128(ShortKeyWords<Ops>(key, keylen));
    const unsigned char* lanes = PAIR_KEY_LANES<W>.row[keylen];
    PairRunBody<Ops>(data, length, Ops::Shuffle8(words, Ops::Load(lanes)),
                     Ops::Shuffle8(words, Ops::Load(lanes + length - W)), seedRest);
}

}  // namespace

template <class Ops>
void KeystreamShortRun(unsigned char* data, int32_t length, const unsigned char* key,
                       int32_t seedRest) {
    ShortRunBody<Ops>(data, length, Ops::LoadKeyHalves(key, length), seedRest);
}

template <class Ops>
void KeystreamShortRunShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                               int32_t period, int32_t seedRest) {
    ShortRunBody<Ops>(data, length, ShortRunShuffledKey<Ops>(key, period, length), seedRest);
}

template <class Ops>
void KeystreamPairRun(unsigned char* data, int32_t length, const unsigned char* key,
                      int32_t seedRest) {
    PairRunBody<Ops>(data, length, Ops::Load(key), Ops::Load(key + length - Ops::WIDTH), seedRest);
}

// The key's first W bytes serve the first register, and the last is laid out from the key's
// last W bytes (its terminating zero the last of them) and its first W after them.
template <class Ops>
void KeystreamPairRunLaid(unsigned char* data, int32_t length, const unsigned char* key,
                          int32_t period, int32_t seedRest) {
    constexpr int32_t W = Ops::WIDTH;
    const typename Ops::Vec first = Ops::Load(key);
    unsigned char laid[2 * (2 * W + 1)];
    Ops::Store(laid + period - W, Ops::Load(key + period - W));
    Ops::Store(laid + period, first);
    PairRunBody<Ops>(data, length, first, Ops::Load(laid + length - W), seedRest);
}

template <class Ops>
void KeystreamPairRunShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                              int32_t period, int32_t seedRest) {
    PairRunShuffledBody<Ops>(data, length, key, period, seedRest);
}
