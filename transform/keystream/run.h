// A run being transformed, as the scalar code, the vector drivers and the route share it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "transform/keystream/keystream.h"

// Keeps a function's stack frame apart from its caller's, and its code out of the caller's.
// KEYSTREAM_INLINE builds a function into each caller: the route's tests of a run, which the
// compiler would otherwise share between the entry points at the cost of a call on every run.
#if defined(_MSC_VER) && !defined(__clang__)
#define KEYSTREAM_NOINLINE __declspec(noinline)
#define KEYSTREAM_INLINE __forceinline
#else
#define KEYSTREAM_NOINLINE __attribute__((noinline))
#define KEYSTREAM_INLINE inline __attribute__((always_inline))
#endif

// The modulus a run is taken under: this build's own, which the compiler knows (its few
// divisions per run become multiplications, and the scalar opening of runs near 2^31 bytes is
// built for it), or an int32_t given at run time.
using BuiltInModulus = std::integral_constant<int32_t, STREAM_MODULUS>;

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

// A key longer than this is cut there: no run reaches further into it.
constexpr int32_t RUN_KEY_LENGTH_MAX = INT32_MAX - 1;

// Where a run stands before byte `index`: `rest` is s - 1 of the previous byte (at first, of the
// seed), `keyPos` the key position of byte `index`. Once the opening is over (the carried
// form), `rest` lies in (-modulus, 0] and `step` is (index - length) modulo the modulus in the
// same range, so each further byte needs additions only.
struct KeystreamCursor {
    int32_t index;
    int32_t rest;
    int32_t step;
    int32_t keyPos;
};

// The least back = index - length from which back + r (r in (-modulus, 0]) cannot fall below
// -2^31 and wrap: only the first bytes of runs within the modulus of 2^31 bytes lie below it.
constexpr int32_t CarryBackMinOf(int32_t modulus) {
    return INT32_MIN + (modulus - 1);
}
constexpr int32_t CARRY_BACK_MIN = CarryBackMinOf(STREAM_MODULUS);

// Once carried, the keystream repeats every `modulus` bytes when the modulus is odd: over that
// many bytes r gains the sum of as many consecutive (i - length), which is the modulus times the
// middle one, 0 modulo the modulus. Long runs compute one period onto the stack and reuse it,
// for periods up to STORED_PERIOD_MAX (32 KiB); 0 where that does not hold or fit.
constexpr int32_t STORED_PERIOD_MAX = 32767;
constexpr int32_t StoredPeriodOf(int32_t modulus) {
    return modulus % 2 == 1 && modulus <= STORED_PERIOD_MAX ? modulus : 0;
}
constexpr int32_t STORED_PERIOD = StoredPeriodOf(STREAM_MODULUS);

// One byte of the transform: XOR with the key byte and the keystream's low byte, unless that
// would make the byte 0.
inline void KeystreamMix(unsigned char* byte, unsigned char keyByte, int32_t s) {
    const auto t = static_cast<unsigned char>(*byte ^ keyByte ^ static_cast<unsigned char>(s));
    if (t != 0) *byte = t;
}
