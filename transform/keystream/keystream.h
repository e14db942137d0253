// The keyed byte transform behind ENCRYPT and DECRYPT. Portable: it knows nothing of the host
// records, so the command-line tool builds it for any target.
//
// Each data byte i of a run of `length` bytes is XORed with a key byte and with the low byte of
// a keystream value s, unless the result would be zero (then the byte is kept). The key
// position runs 0..keylen, so the key's terminating zero takes part once every keylen + 1
// bytes. The keystream starts from the key's weight,
//     s = ((weight / SEED_DIVISOR) - 1) rem STREAM_MODULUS + 1,
// and is stepped before each byte,
//     s = (i - length + s - 1) rem STREAM_MODULUS + 1,
// in signed 32-bit arithmetic (remainder with the dividend's sign, sums wrapping as two's
// complement). reference.h writes exactly that out, one step at a time.
//
// Since i - length < 0, the dividend stays negative once it has been negative, so after the
// first bytes s - 1 is a running sum of (i - length) modulo STREAM_MODULUS: the scalar path
// carries it with additions and never divides per byte (scalar.cpp). That sum is quadratic in i,
// so vector lanes each step on their own (vector/), and with an odd modulus it repeats every
// STREAM_MODULUS bytes, so long runs store one period and reuse it. Which code serves a run is
// chosen by its length and the processor's units, in one place (route.h); all give the same
// bytes.
//
// The three constants. Data written by one build is read by another only when all three agree,
// so they are fixed defaults (CMake cache settings HOSTCRYPT_*, to match data from a build that
// used other values) and the committed test vectors pin them.
// - STREAM_MODULUS = 32749, the largest prime below 2^15. Above 256 and not a multiple of it,
//   so the keystream's low byte does not fall into a short cycle; prime, so no step of the
//   running sum shares a factor with it. Below 2^15, so the sum of two residues fits a 16-bit
//   lane and the vector paths work on twice as many lanes per register as with 32 bits (with a
//   larger modulus only the scalar path runs).
// - WEIGHT_FLOOR = 65536 = 2^16. Above 2 * STREAM_MODULUS, so the doubled weights of short
//   keys spread over every residue of the modulus; low enough that the weights of longer keys,
//   which already exceed it, are kept as they are and stay distinct.
// - SEED_DIVISOR = 1. Dividing would discard the low bits of the weight, where short keys
//   differ.
//
// Degenerate keys. A key whose weight after summing is 0 or minus a power of two (only keys of
// 3 to 256 bytes in which bytes of 128 and above outweigh the rest: "\xEA\xEE\xE4", the Russian
// word for "code" in Windows-1251, weighs -64; Latin-1 "\xFF\xFF\xFE" weighs 0) would double to 0
// and never reach the floor. Such a key weighs WEIGHT_FLOOR plus the sum of its bytes read as
// unsigned (the sum taken to 30 bits, which is all of it for any key that can be degenerate, so the
// weight never exceeds 2^31 - 1): it depends only on the key, it is at least the floor, and
// degenerate keys with different bytes mostly get different seeds.
#pragma once

#include <cstdint>

#ifndef HOSTCRYPT_WEIGHT_FLOOR
#error \
    "HOSTCRYPT_WEIGHT_FLOOR, HOSTCRYPT_SEED_DIVISOR and HOSTCRYPT_STREAM_MODULUS come from the build"
#endif

constexpr int32_t WEIGHT_FLOOR = HOSTCRYPT_WEIGHT_FLOOR;
constexpr int32_t SEED_DIVISOR = HOSTCRYPT_SEED_DIVISOR;
constexpr int32_t STREAM_MODULUS = HOSTCRYPT_STREAM_MODULUS;

// The largest floor a weight can be doubled up to without wrapping.
constexpr int32_t WEIGHT_FLOOR_MAX = 1 << 30;

static_assert(WEIGHT_FLOOR > 0 && WEIGHT_FLOOR <= WEIGHT_FLOOR_MAX);
static_assert(SEED_DIVISOR > 0);
static_assert(STREAM_MODULUS > 0);

// Only the first KEY_CAPACITY bytes of a key count (the host's key buffer holds that many and a
// terminating zero), and a key of fewer than KEY_MIN_LENGTH characters leaves data unchanged.
constexpr int32_t KEY_CAPACITY = 1024;
constexpr int32_t KEY_MIN_LENGTH = 3;

// The key's weight, at least WEIGHT_FLOOR, or -1 when the key has fewer than three characters.
int32_t KeyWeight(const char* key);

// A key measured once, for callers that transform under it without the key as a string: its
// length (up to its first zero byte, or the capacity it was measured in) and its seed's s - 1.
struct KeystreamKey {
    int32_t length;
    int32_t seedRest;
};

// Reads at most `capacity` bytes at `key`, up to the first zero byte.
KeystreamKey MeasureKey(const unsigned char* key, int32_t capacity);

// CryptBuffer under a measured key. The transform reads key byte j only for j below both
// measured.length + 1 and `length`: the key's bytes, then a zero at measured.length, need to be
// there only as far as the run reaches, so a caller may copy just those.
void CryptMeasured(const unsigned char* key, const KeystreamKey& measured, unsigned char* data,
                   int32_t length);

// Transforms `length` bytes at `data` in place, whatever the key's length; returns `data`.
unsigned char* ApplyKeystream(unsigned char* data, const char* key, int32_t length);

// Transforms only under a key of three characters or more; shorter keys leave data unchanged.
void CryptBuffer(const char* key, unsigned char* data, int32_t length);

// Transforms bytes [offset, offset + count) of a run of `length` bytes, which are at `data`,
// exactly as ApplyKeystream transforms them in the whole run: a run can be streamed through in
// pieces of any size, in any order. `count` is cut at the run's end.
void ApplyKeystreamWindow(unsigned char* data, const char* key, int32_t length, int32_t offset,
                          int32_t count);
