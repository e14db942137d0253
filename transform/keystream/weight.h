// The key's weight and seed, from the key as a string or measured in a host's block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transform/keystream/run.h"

// Keys of up to this many characters (or measured in up to this many bytes) take plain code, a
// byte or a word at a time: quicker on a few bytes than any vector unit's set-up.
constexpr int32_t SHORT_KEY_MAX = 15;

// The sum the weight starts from (keylen of 3 or more): 1 plus each position and each byte as
// signed, modulo 2^32; the byte sum through the widest of `units` that fits it.
uint32_t KeySumOf(const char* key, std::size_t keylen, int32_t units);
// The weight from that sum under a floor: doubled until it reaches the floor, and a key whose
// doubling reaches 0 gets the floor plus its `keylen` bytes as unsigned.
int32_t WeightFromSum(uint32_t sum, const char* key, std::size_t keylen, int32_t floor);
// The key's weight (as KeyWeight) from its length.
inline int32_t KeyWeightOf(const char* key, std::size_t keylen, int32_t units) {
    return keylen < 3 ? -1 : WeightFromSum(KeySumOf(key, keylen, units), key, keylen, WEIGHT_FLOOR);
}

// The seed's s - 1 from the key's weight.
inline int32_t SeedRestOf(int32_t weight) {
    return (weight / SEED_DIVISOR - 1) % STREAM_MODULUS;
}

// A run of `length` bytes at `data` under `key`, its weight summed through `units`. Built into
// each entry point, as the route is.
KEYSTREAM_INLINE KeystreamRun RunOf(unsigned char* data, const char* key, int32_t length,
                                    int32_t units) {
    // Only the first `length` key bytes can be reached, so a very long key may be cut without
    // changing the result.
    const std::size_t keylen = std::strlen(key);
    KeystreamRun run;
    run.data = data;
    run.key = reinterpret_cast<const unsigned char*>(key);
    run.keylen = keylen < RUN_KEY_LENGTH_MAX ? static_cast<int32_t>(keylen) : RUN_KEY_LENGTH_MAX;
    run.length = length;
    // The weight is -1 for a key of fewer than three characters: transformed all the same.
    run.seedRest = SeedRestOf(KeyWeightOf(key, keylen, units));
    return run;
}

// MeasureKey with the key's bytes read through `units`.
KeystreamKey MeasureKeyWith(int32_t units, const unsigned char* key, int32_t capacity);
