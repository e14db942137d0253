// Which implementation of the transform runs. ApplyKeystream and CryptBuffer take the fastest
// one that this processor runs; tests and benchmarks name each one to check and time it.
#pragma once

#include <cstdint>

enum KeystreamPath : int32_t {
    KEYSTREAM_SCALAR = 0,  // plain 32-bit code, any x86 processor and any other target
    KEYSTREAM_SSE2 = 1,    // 16 bytes per step
    KEYSTREAM_AVX2 = 2,    // 32 bytes per step
    KEYSTREAM_AVX512 = 3,  // 64 bytes per step (AVX512BW)
};

// Whether `path` is built in and this processor (and its operating system) runs it.
bool KeystreamPathAvailable(KeystreamPath path);
// Whether this processor runs `path`'s unit, whatever this build's modulus: constants given at
// run time take it for the moduli its lanes hold.
bool KeystreamUnitAvailable(KeystreamPath path);

// The path that ApplyKeystream and CryptBuffer take on this processor.
KeystreamPath KeystreamPathChosen();

// The choice itself, from the units a processor has, so the fallback can be checked on a
// machine that has them all.
KeystreamPath ChooseKeystreamPath(bool hasSse2, bool hasAvx2, bool hasAvx512);

// The path a run of `length` bytes takes: short runs stay on narrower units than the best one
// (setting up wide lanes costs more than they save on few bytes).
KeystreamPath KeystreamPathFor(int32_t length);

// Transforms the first `count` bytes (0 <= count <= length) of a run of `length` bytes through
// `path`, exactly as those bytes of a whole run; an unavailable path runs the scalar one. With
// count < length, tests reach the start of runs too long to allocate.
void ApplyKeystreamPart(KeystreamPath path, unsigned char* data, const char* key, int32_t length,
                        int32_t count);

// ApplyKeystreamWindow through `path`.
void ApplyKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                              int32_t length, int32_t offset, int32_t count);

// KeyWeight with the key's byte sum taken through `path`'s unit.
int32_t KeyWeightThrough(KeystreamPath path, const char* key);

// MeasureKey with the key's bytes read through `path`'s unit.
struct KeystreamKey;
KeystreamKey MeasureKeyThrough(KeystreamPath path, const unsigned char* key, int32_t capacity);
