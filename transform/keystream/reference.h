// The transform exactly as it is defined, one step at a time: each byte's keystream value takes
// the update with its remainder, each doubling of the weight is a shift of its own, and nothing is
// carried from one byte to the next but the value and the key position. The tests hold every
// path of the library to it, the committed vectors were written by it, and constants given at
// run time that no vector unit serves run through it (run_time_constants.cpp).
#pragma once

#include <cstdint>

#include "transform/keystream/run_time_constants.h"

// The key's weight under `constants`: 1 plus each position i and each key byte at i read as a
// signed byte, wrapping as two's complement; then, while below the floor, shifted left by one bit
// (a key whose weight that turns into 0 weighs the floor plus its bytes read as unsigned, taken to
// 30 bits). -1 for a key of fewer than three characters.
int32_t ReferenceKeyWeightWith(const KeystreamConstants& constants, const char* key);

// The seed's s - 1: (weight / seedDivisor - 1) rem streamModulus.
int32_t ReferenceSeedRestWith(const KeystreamConstants& constants, const char* key);

// Bytes `from` to `to` - 1 of a run of `length` bytes, the first of them at `data`, under
// `modulus`: for each byte i the keystream value steps, s = (i - length + s - 1) rem modulus + 1,
// and the byte becomes byte ^ key[p] ^ (s & 0xFF) unless that is 0; the key position p then runs
// on, 0 after `keylen` (so the key's terminating zero takes part). `*rest` holds s - 1 before byte
// `from` (the seed's, for byte 0), which is what each step's dividend starts from, and `*keyPos`
// the position of byte `from`; both are left as they stand after byte `to` - 1.
void ReferenceKeystreamBytes(unsigned char* data, const char* key, int32_t keylen, int32_t length,
                             int32_t from, int32_t to, int32_t modulus, int32_t* rest,
                             int32_t* keyPos);

// A whole run under `modulus` from the seed's s - 1, whatever the key's length.
void ReferenceApplySeededKeystream(unsigned char* data, const char* key, int32_t length,
                                   int32_t modulus, int32_t seedRest);

// CryptBuffer under `constants`: a key of fewer than three characters leaves the data unchanged.
void ReferenceCryptBufferWith(const KeystreamConstants& constants, const char* key,
                              unsigned char* data, int32_t length);

// The same under the built-in constants.
int32_t ReferenceKeyWeight(const char* key);
// The first `count` bytes of a run of `length` bytes (count <= length), whatever the key's length.
void ReferenceApplyKeystreamPart(unsigned char* data, const char* key, int32_t length,
                                 int32_t count);
unsigned char* ReferenceApplyKeystream(unsigned char* data, const char* key, int32_t length);
void ReferenceCryptBuffer(const char* key, unsigned char* data, int32_t length);
