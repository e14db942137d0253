#include "transform/keystream/reference.h"

#include <cstring>

namespace {

// Signed 32-bit arithmetic that wraps as two's complement, without undefined behaviour.
int32_t Wrap(uint32_t bits) {
    return static_cast<int32_t>(bits);
}
int32_t Add(int32_t a, int32_t b) {
    return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The key's length, cut where no run can reach further into it.
int32_t KeyLength(const char* key) {
    const std::size_t keylen = std::strlen(key);
    return keylen < INT32_MAX - 1 ? static_cast<int32_t>(keylen) : INT32_MAX - 1;
}

}  // namespace

int32_t ReferenceKeyWeightWith(const KeystreamConstants& constants, const char* key) {
    if (key[0] == 0 || key[1] == 0 || key[2] == 0) return -1;
    int32_t w = 1;
    for (int32_t i = 0; key[i] != 0; ++i) {
        w = Add(Add(w, i), static_cast<int32_t>(static_cast<signed char>(key[i])));
    }
    while (w < constants.weightFloor) {
        w = Wrap(static_cast<uint32_t>(w) << 1);
        if (w == 0) {
            uint32_t sum = 0;
            for (int32_t i = 0; key[i] != 0; ++i) sum += static_cast<unsigned char>(key[i]);
            w = Add(constants.weightFloor, Wrap(sum & 0x3FFFFFFFu));
        }
    }
    return w;
}

int32_t ReferenceSeedRestWith(const KeystreamConstants& constants, const char* key) {
    return (ReferenceKeyWeightWith(constants, key) / constants.seedDivisor - 1) %
           constants.streamModulus;
}

void ReferenceKeystreamBytes(unsigned char* data, const char* key, int32_t keylen, int32_t length,
                             int32_t from, int32_t to, int32_t modulus, int32_t* rest,
                             int32_t* keyPos) {
    int32_t r = *rest;  // s - 1
    int32_t p = *keyPos;
    for (int32_t i = from; i < to; ++i) {
        r = Add(Add(i, -length), r) % modulus;
        const auto s = static_cast<unsigned char>(r + 1);
        const auto t =
            static_cast<unsigned char>(data[i - from] ^ static_cast<unsigned char>(key[p]) ^ s);
        if (t != 0) data[i - from] = t;
        p = p < keylen ? p + 1 : 0;
    }
    *rest = r;
    *keyPos = p;
}

void ReferenceApplySeededKeystream(unsigned char* data, const char* key, int32_t length,
                                   int32_t modulus, int32_t seedRest) {
    int32_t rest = seedRest;
    int32_t p = 0;
    ReferenceKeystreamBytes(data, key, KeyLength(key), length, 0, length, modulus, &rest, &p);
}

void ReferenceCryptBufferWith(const KeystreamConstants& constants, const char* key,
                              unsigned char* data, int32_t length) {
    if (std::strlen(key) < std::size_t{KEY_MIN_LENGTH}) return;
    ReferenceApplySeededKeystream(data, key, length, constants.streamModulus,
                                  ReferenceSeedRestWith(constants, key));
}

int32_t ReferenceKeyWeight(const char* key) {
    return ReferenceKeyWeightWith(BuiltInKeystreamConstants(), key);
}

void ReferenceApplyKeystreamPart(unsigned char* data, const char* key, int32_t length,
                                 int32_t count) {
    int32_t rest = ReferenceSeedRestWith(BuiltInKeystreamConstants(), key);
    int32_t p = 0;
    ReferenceKeystreamBytes(data, key, KeyLength(key), length, 0, count, STREAM_MODULUS, &rest, &p);
}

unsigned char* ReferenceApplyKeystream(unsigned char* data, const char* key, int32_t length) {
    ReferenceApplyKeystreamPart(data, key, length, length);
    return data;
}

void ReferenceCryptBuffer(const char* key, unsigned char* data, int32_t length) {
    if (std::strlen(key) >= std::size_t{KEY_MIN_LENGTH}) ReferenceApplyKeystream(data, key, length);
}
