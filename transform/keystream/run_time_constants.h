// The transform under constants chosen at run time: to read data that another installation
// wrote with its own WEIGHT_FLOOR, SEED_DIVISOR and STREAM_MODULUS. The library itself keeps
// the built-in constants (keystream.h); these entry points serve the command-line tool.
#pragma once

#include <cstdint>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"

struct KeystreamConstants {
    int32_t weightFloor;    // 1 .. WEIGHT_FLOOR_MAX
    int32_t seedDivisor;    // 1 .. 2^31 - 1
    int32_t streamModulus;  // 1 .. 2^31 - 1
};

// This build's own constants.
constexpr KeystreamConstants BuiltInKeystreamConstants() {
    return KeystreamConstants{WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS};
}
// Whether `constants` are this build's own, which the library's fast paths serve.
constexpr bool AreBuiltInKeystreamConstants(const KeystreamConstants& constants) {
    return constants.weightFloor == WEIGHT_FLOOR && constants.seedDivisor == SEED_DIVISOR &&
           constants.streamModulus == STREAM_MODULUS;
}

// Null when the constants are usable, otherwise why not, e.g. "WEIGHT_FLOOR must be at most
// 1073741824".
const char* KeystreamConstantsProblem(const KeystreamConstants& constants);

// The key's weight with another floor; -1 for a key of fewer than three characters.
int32_t KeyWeightWith(const KeystreamConstants& constants, const char* key);

// The seed's s - 1 (in -1 .. streamModulus - 1) that a key gets under these constants.
int32_t SeedRestWith(const KeystreamConstants& constants, const char* key);

// Transforms `length` bytes in place from an explicit modulus and seed rest (s - 1), whatever
// the key's length: everything of a key that the keystream needs, so data under one key can
// be read knowing only these two numbers for it. `modulus` > 0, -1 <= seedRest < modulus.
void ApplySeededKeystream(unsigned char* data, const char* key, int32_t length, int32_t modulus,
                          int32_t seedRest);

// Transforms bytes [offset, offset + count) of a run of `length` bytes at `data` exactly as
// ApplySeededKeystream transforms them in the whole run, so a run can be streamed in pieces.
void ApplySeededKeystreamWindow(unsigned char* data, const char* key, int32_t length,
                                int32_t offset, int32_t count, int32_t modulus, int32_t seedRest);

// ApplySeededKeystreamWindow through `path` at every length, so that tests and benchmarks reach
// each one. The vector paths serve moduli up to 32767 on runs of a block or more, short of 2^31
// bytes by more than the modulus, with keys of up to about 2 KiB; the plain code (reference.h)
// runs the rest, and any path this processor lacks.
void ApplySeededKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                                    int32_t length, int32_t offset, int32_t count, int32_t modulus,
                                    int32_t seedRest);

// CryptBuffer under these constants (checked usable): keys of fewer than three characters
// leave the data unchanged. The built-in constants take the library's own fast paths.
void CryptBufferWith(const KeystreamConstants& constants, const char* key, unsigned char* data,
                     int32_t length);
