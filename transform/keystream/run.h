// The pieces of the transform that the scalar path, the vector driver and the path choice
// share. Not for the vector kernel files (see keystream_kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/vector/kernels.h"

// Keeps a function's stack frame apart from its caller's.
#if defined(_MSC_VER) && !defined(__clang__)
#define KEYSTREAM_NOINLINE __declspec(noinline)
#else
#define KEYSTREAM_NOINLINE __attribute__((noinline))
#endif

// Where back = index - length lies below this, back + r (r in (-modulus, 0]) may fall below
// -2^31 and wrap: only in the first bytes of runs within the modulus of 2^31 bytes.
constexpr int32_t WrapEdgeOf(int32_t modulus) {
    return INT32_MIN + (modulus - 1);
}
constexpr int32_t WRAP_EDGE = WrapEdgeOf(STREAM_MODULUS);

// One run being transformed: `length` is the whole run's length, which the keystream depends
// on; `key` holds keylen + 1 bytes, its terminating zero included; `seedRest` is the seed's
// s - 1.
struct KeystreamRun {
    unsigned char* data;
    const unsigned char* key;
    int32_t keylen;
    int32_t length;
    int32_t seedRest;
};

// Where a run stands before byte `index`: `rest` is s - 1 of the previous byte (at first, of the
// seed), `keyPos` the key position of byte `index`. Once the opening is over (the carried
// form), `rest` lies in (-STREAM_MODULUS, 0] and `step` is (index - length) modulo
// STREAM_MODULUS in the same range, so each further byte needs additions only.
struct KeystreamCursor {
    int32_t index;
    int32_t rest;
    int32_t step;
    int32_t keyPos;
};

// Once carried, the keystream repeats every `modulus` bytes when the modulus is odd: over that
// many bytes r gains the sum of as many consecutive (i - length), which is the modulus times the
// middle one, 0 modulo the modulus. Long runs compute one period onto the stack (32 KiB with the
// default modulus) and reuse it; 0 where that does not hold or fit.
constexpr int32_t KEYSTREAM_PERIOD_MOST = 32767;
constexpr int32_t StreamPeriodOf(int32_t modulus) {
    return modulus % 2 == 1 && modulus <= KEYSTREAM_PERIOD_MOST ? modulus : 0;
}
constexpr int32_t KEYSTREAM_PERIOD = StreamPeriodOf(STREAM_MODULUS);

// One byte of the transform: XOR with the key byte and the keystream's low byte, unless that
// would make the byte 0.
inline void KeystreamMix(unsigned char* byte, unsigned char keyByte, int32_t s) {
    const auto t = static_cast<unsigned char>(*byte ^ keyByte ^ static_cast<unsigned char>(s));
    if (t != 0) *byte = t;
}

// The key's weight (as KeyWeight) from its length: the closed form of the sum over positions,
// and the byte sum through `path`'s unit.
int32_t KeyWeightOf(const char* key, std::size_t keylen, KeystreamPath path);
// The sum the weight starts from (keylen of 3 or more): 1 plus each position and each byte as
// signed, modulo 2^32.
uint32_t KeySumOf(const char* key, std::size_t keylen, KeystreamPath path);
// The weight from that sum under a floor: doubled until it reaches the floor, and a key whose
// doubling reaches 0 gets the floor plus its `keylen` bytes as unsigned.
int32_t WeightFromSum(uint32_t sum, const char* key, std::size_t keylen, int32_t floor);
// The sum, modulo 2^32, of (byte ^ 0x80) over `count` bytes (each byte as signed, plus 128),
// through `path`'s unit where it is available, or in plain code.
uint32_t KeyByteSum(KeystreamPath path, const unsigned char* bytes, uint32_t count);
uint32_t KeyByteSumScalar(const unsigned char* bytes, uint32_t count);
// The key's length and biased byte sum (see KeyMeasureSse2) through `path`'s unit where it is
// available, or in plain code; any capacity.
uint32_t KeyMeasure(KeystreamPath path, const unsigned char* bytes, uint32_t capacity,
                    uint32_t* biased);
// The sum of the positions 0 .. keylen - 1, modulo 2^32.
inline uint32_t KeyPositionSum(std::size_t keylen) {
    return static_cast<uint32_t>(keylen % 2 == 0 ? (keylen / 2) * (keylen - 1)
                                                 : keylen * ((keylen - 1) / 2));
}
// Keys measured in fewer bytes than this take plain code, a word at a time: the key's length
// and biased byte sum as KeyMeasure gives them.
constexpr int32_t SHORT_KEY_MEASURE = 16;
uint32_t KeyMeasureShort(const unsigned char* bytes, uint32_t capacity, uint32_t* biased);

// The seed's s - 1 from the key's weight.
int32_t SeedRestOf(int32_t weight);

// A run whose key weight is summed through `path`'s unit.
KeystreamRun StartRun(unsigned char* data, const char* key, int32_t length, KeystreamPath path);
KeystreamCursor StartCursor(const KeystreamRun& run);

// Transforms bytes up to `end` with the general update, until the carried form is exact.
void KeystreamOpening(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end);
// Transforms bytes up to `end` in the carried form (KeystreamOpening must have finished).
void KeystreamCarry(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end);
// Steps the keystream of a carried cursor by one byte, touching neither data, index nor key
// position; returns that byte's s - 1.
int32_t KeystreamNextRest(KeystreamCursor* cursor);

void ApplyScalar(const KeystreamRun& run, int32_t count);

// s - 1 of byte `index` - 1 of the run (its seed's at index 0), without transforming anything.
int32_t KeystreamRestBefore(const KeystreamRun& run, int32_t index);

// One vector unit's kernels (keystream_kernels.h) and their block width.
struct KeystreamVectorPath {
    int32_t (*transform)(unsigned char*, int32_t, const unsigned char*, int32_t, int32_t,
                         KeystreamLanes*);
    void (*fill)(unsigned char*, int32_t, KeystreamLanes*);
    int32_t (*mix)(unsigned char*, int32_t, const unsigned char*, int32_t*, int32_t,
                   const unsigned char*, int32_t, int32_t);
    void (*setUp)(KeystreamLanes*, int32_t, int32_t, int32_t);
    int32_t (*table)(unsigned char*, int32_t, int32_t*, int32_t, int32_t, const unsigned char*,
                     int32_t, int32_t);
    void (*tableLast)(unsigned char*, int32_t, int32_t, int32_t, const unsigned char*, int32_t);
    int32_t width;
    // Runs of fewer bytes take `table` rather than `transform`: it needs no set-up, but loads
    // three more streams, unaligned, and longer runs of the wider units do better on the lanes'
    // arithmetic (measured with bench/keystream_bench).
    int32_t tableBelow;
    // Fills the key ring for key periods up to KEYSTREAM_RING_PERIOD_MOST (KeystreamRing*); null
    // where the processor has no byte shuffle, and the ring is copied onto itself instead.
    void (*ring)(unsigned char*, const unsigned char*, int32_t, int32_t);
    // Fills it for key periods from KEYSTREAM_REPEAT_PERIOD_LEAST up (KeystreamRepeat*); null
    // where the processor has no AVX2, and for paths whose blocks are narrower than its own.
    void (*repeat)(unsigned char*, const unsigned char*, int32_t, int32_t);
    // Whole runs in closed form from KEYSTREAM_SHORT_BELOW to KEYSTREAM_LINEAR_MOST bytes
    // (KeystreamLinear*: the AVX-512 path takes AVX2's). Shorter ones, and those of up to
    // KEYSTREAM_PAIR_BELOW - 1 bytes that need no remainder, take the short kernels on every path
    // (ApplyShortRun).
    void (*linearRun)(unsigned char*, int32_t, const unsigned char*, int32_t, int32_t);
    // The closed form under a short key read as it is (KeystreamLinearShuffled*), for runs of
    // at least a block; null where the unit has no byte shuffle.
    void (*linearShuffled)(unsigned char*, int32_t, const unsigned char*, int32_t, int32_t,
                           int32_t);
    // Whole runs of KEYSTREAM_PAIR_BELOW to KEYSTREAM_WIDE_PAIR_BELOW - 1 bytes that need no
    // remainder, in two registers of 32 (KeystreamWidePair*), under a key that does not come
    // round again within them or one of a period that fits a shuffle's table; null where the
    // processor has no AVX2.
    void (*widePair)(unsigned char*, int32_t, const unsigned char*, int32_t, int32_t);
};

// Transforms through a vector unit's kernels, the ends of the run in scalar code.
void ApplyVector(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path);
// A whole run shorter than KEYSTREAM_SHORT_BELOW that the short kernel takes, where the processor
// has SSE2 (`vector`): through KeystreamShortSse2, or under a key that comes round again within the
// run, where the processor has AVX2, KeystreamShortShuffledAvx2. False, and nothing done, for any
// other.
bool ApplyShortRun(const KeystreamRun& run, int32_t count, bool vector);
// The same for a run of KEYSTREAM_SHORT_BELOW to KEYSTREAM_PAIR_BELOW - 1 bytes, through
// KeystreamPairSse2 or KeystreamPairShuffledAvx2. Apart from ApplyShortRun so that a host's
// shortest fields meet none of its tests: together they had cost a host's call on 8 bytes nine
// instructions more.
bool ApplyPairRun(const KeystreamRun& run, int32_t count, bool vector);
// The same for a run of KEYSTREAM_PAIR_BELOW to KEYSTREAM_WIDE_PAIR_BELOW - 1 bytes, through
// KeystreamWidePairAvx2 where the processor has AVX2, straight from an entry point: the choice
// of path and the closed form's tests on the way had cost a host's call on 40 bytes more.
bool ApplyWidePairRun(const KeystreamRun& run, int32_t count, bool vector);

// The vector kernels hold the keystream in 16-bit lanes, which take moduli up to this.
constexpr int32_t VECTOR_MODULUS_MOST = 32767;

// The same under a modulus chosen at run time (`run.seedRest` the seed's rest under it, or where
// a window starts, the rest carried there). Returns false,
// having touched nothing, where the kernels cannot serve the run: a modulus above
// VECTOR_MODULUS_MOST, a key too long for the ring, fewer bytes than a block, or a run within the
// modulus of 2^31 bytes (whose first sums may wrap; the scalar opening that handles them knows
// only this build's modulus).
bool ApplyVectorModulo(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                       int32_t modulus);
// Through `path`'s unit, where this processor has it; false where it does not, or where
// ApplyVectorModulo cannot serve the run.
bool RunModulo(KeystreamPath path, const KeystreamRun& run, int32_t count, int32_t modulus);
// The path a run of `length` bytes takes when the modulus is no obstacle: the best unit this
// processor has, narrower for short runs.
KeystreamPath KeystreamUnitsPathFor(int32_t length);

// Runs shorter than WIDE_MIN_LENGTH take SSE2 even where a wider unit exists: a run of a few
// blocks is mostly the work around them, and its last, partial block takes a whole one (measured
// with bench/keystream_bench: 16 to 63 bytes in 0.5 to 0.8 of the scalar path's time, and no
// slower through SSE2 than through AVX2; a host's calls on 32 to 63 bytes under an 8-byte key,
// whose key AVX2's 128-bit shuffle serves on the SSE2 path, take 0.88 to 0.91 of their time
// through AVX2's blocks of 32). Every unit's path serves runs of up to
// KEYSTREAM_LINEAR_MOST bytes, from KEYSTREAM_SHORT_LEAST on, with the closed-form kernels
// (measured with a host's calls: a kernel over 4 to 7 bytes, two halves of a word each, cost as
// much as the scalar loop or more); the shorter runs take the scalar path, which every path falls
// back on where a kernel cannot serve a run.
constexpr int32_t SHORT_MIN_LENGTH = KEYSTREAM_SHORT_LEAST;
constexpr int32_t VECTOR_MIN_LENGTH = 16;
constexpr int32_t WIDE_MIN_LENGTH = 64;

// Where the entry points go straight to the scalar code, without choosing a path: the shortest
// runs, and runs shorter than a block whose key comes round again within them, for which laying
// the key out costs more than the short kernel saves (measured with a host's calls: 5 to 15 bytes
// under keys of 3 and 4 characters took 1.1 to 1.25 times the scalar path's time), unless the
// processor's byte shuffle serves them (ApplyShortRun).
inline bool ScalarServesBest(int32_t length, int32_t keylen) {
    return length < SHORT_MIN_LENGTH || (length < VECTOR_MIN_LENGTH && keylen + 1 < length);
}
// Where AVX-512 is there it takes runs from AVX512_MIN_LENGTH bytes up to below
// AVX512_MAX_LENGTH, and AVX2 (which every processor with AVX512BW has) the rest: on shorter
// runs its wider lanes cost more to set up than they save, and on runs too long for the caches,
// which memory bounds whatever the width, its mixing of a stored period fell behind AVX2
// (measured with bench/keystream_bench: 0.5 of AVX2's time at 64 KiB, 0.7 at 4 MiB, 0.8 at
// 8 MiB, but 1.07 at 16 MiB and 1.19 at 32 MiB). Where the last-level cache ends differs from
// processor to processor; the bound stays below the sizes where AVX-512 was seen to lose.
constexpr int32_t AVX512_MIN_LENGTH = 1024;
constexpr int32_t AVX512_MAX_LENGTH = 8 << 20;
