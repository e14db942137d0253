// The keyed byte transform behind ENCRYPT and DECRYPT. Portable: it knows nothing of the host
// records, so the command-line tool builds it for any target.
#pragma once

#include <cstdint>

#ifndef HOSTCRYPT_WEIGHT_FLOOR
#error "HOSTCRYPT_WEIGHT_FLOOR, HOSTCRYPT_SEED_DIVISOR and HOSTCRYPT_STREAM_MODULUS come from the build"
#endif

constexpr int32_t WEIGHT_FLOOR = HOSTCRYPT_WEIGHT_FLOOR;
constexpr int32_t SEED_DIVISOR = HOSTCRYPT_SEED_DIVISOR;
constexpr int32_t STREAM_MODULUS = HOSTCRYPT_STREAM_MODULUS;

static_assert(WEIGHT_FLOOR > 0 && WEIGHT_FLOOR <= (1 << 30));
static_assert(SEED_DIVISOR > 0);
static_assert(STREAM_MODULUS > 0);

// The key's weight, at least WEIGHT_FLOOR, or -1 when the key has fewer than three characters.
int32_t KeyWeight(const char* key);

// Transforms `length` bytes at `data` in place, whatever the key's length; returns `data`.
unsigned char* ApplyKeystream(unsigned char* data, const char* key, int32_t length);

// Transforms only under a key of three characters or more; shorter keys leave data unchanged.
void CryptBuffer(const char* key, unsigned char* data, int32_t length);
