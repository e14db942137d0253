#include "transform/keystream/reference.h"

#include <cstring>

#include "transform/keystream/keystream.h"

namespace {

// Signed 32-bit arithmetic that wraps as two's complement, without undefined behaviour.
int32_t Wrap(uint32_t bits) {
    return static_cast<int32_t>(bits);
}
int32_t Add(int32_t a, int32_t b) {
    return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Rem(int32_t a, int32_t m) {
    return a % m;
}  // m > 0: never overflows

}  // namespace

int32_t ReferenceKeyWeight(const char* key) {
    if (key[0] == 0 || key[1] == 0 || key[2] == 0) return -1;
    int32_t w = 1;
    for (int32_t i = 0; key[i] != 0; ++i) {
        w = Add(Add(w, i), static_cast<int32_t>(static_cast<signed char>(key[i])));
    }
    while (w < WEIGHT_FLOOR) {
        w = Wrap(static_cast<uint32_t>(w) << 1);
        if (w == 0) {
            // A degenerate key: the floor plus the key's bytes as unsigned.
            uint32_t sum = 0;
            for (int32_t i = 0; key[i] != 0; ++i) sum += static_cast<unsigned char>(key[i]);
            w = Add(WEIGHT_FLOOR, Wrap(sum & 0x3FFFFFFFu));
        }
    }
    return w;
}

void ReferenceApplyKeystreamPart(unsigned char* data, const char* key, int32_t length,
                                 int32_t count) {
    const int32_t keylen = static_cast<int32_t>(std::strlen(key));
    const int32_t w = ReferenceKeyWeight(key);
    int32_t s = Rem(w / SEED_DIVISOR - 1, STREAM_MODULUS) + 1;
    int32_t p = 0;
    for (int32_t i = 0; i < count; ++i) {
        s = Rem(Add(Add(Add(i, -length), s), -1), STREAM_MODULUS) + 1;
        const unsigned char t = static_cast<unsigned char>(
            data[i] ^ static_cast<unsigned char>(key[p]) ^ static_cast<unsigned char>(s));
        if (t != 0) data[i] = t;
        p = p < keylen ? p + 1 : 0;
    }
}

unsigned char* ReferenceApplyKeystream(unsigned char* data, const char* key, int32_t length) {
    ReferenceApplyKeystreamPart(data, key, length, length);
    return data;
}

void ReferenceCryptBuffer(const char* key, unsigned char* data, int32_t length) {
    if (std::strlen(key) >= std::size_t{KEY_MIN_LENGTH}) ReferenceApplyKeystream(data, key, length);
}
