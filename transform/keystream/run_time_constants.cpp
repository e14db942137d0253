// The transform under constants given at run time: data from other installations. The vector
// kernels serve the moduli their 16-bit lanes hold; everything else is written out plainly, one
// division per byte, where correctness matters more than speed. Data under this build's own
// constants still takes the library's own paths (keystream.cpp).
#include "transform/keystream/run_time_constants.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "transform/keystream/keystream.h"
#include "transform/keystream/run.h"

namespace {

int32_t Wrap(uint32_t bits) {
    return static_cast<int32_t>(bits);
}
int32_t Add(int32_t a, int32_t b) {
    return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

KeystreamConstants BuiltInKeystreamConstants() {
    return KeystreamConstants{WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS};
}

bool AreBuiltInKeystreamConstants(const KeystreamConstants& constants) {
    return constants.weightFloor == WEIGHT_FLOOR && constants.seedDivisor == SEED_DIVISOR &&
           constants.streamModulus == STREAM_MODULUS;
}

const char* KeystreamConstantsProblem(const KeystreamConstants& constants) {
    if (constants.weightFloor <= 0) return "WEIGHT_FLOOR must be a positive number";
    if (constants.weightFloor > WEIGHT_FLOOR_MOST) return "WEIGHT_FLOOR must be at most 1073741824";
    if (constants.seedDivisor <= 0) return "SEED_DIVISOR must be a positive number";
    if (constants.streamModulus <= 0) return "STREAM_MODULUS must be a positive number";
    return nullptr;
}

int32_t KeyWeightWith(const KeystreamConstants& constants, const char* key) {
    const std::size_t keylen = std::strlen(key);
    if (keylen < 3) return -1;
    return WeightFromSum(KeySumOf(key, keylen, KeystreamPathChosen()), key, keylen,
                         constants.weightFloor);
}

int32_t SeedRestWith(const KeystreamConstants& constants, const char* key) {
    return (KeyWeightWith(constants, key) / constants.seedDivisor - 1) % constants.streamModulus;
}

namespace {

// s - 1 before byte `index`, without transforming the bytes before it. While the dividend may
// still be positive or wrap past -2^31 the update is followed byte by byte; after that s - 1
// only gains (i - length) per byte modulo the modulus, one sum in 64 bits.
int32_t SeededRestBefore(int32_t length, int32_t modulus, int32_t seedRest, int32_t index) {
    const int32_t wrapEdge = INT32_MIN + (modulus - 1);
    int32_t rest = seedRest;
    int32_t i = 0;
    for (; i < index; ++i) {
        const int32_t back = i - length;
        if (rest <= 0 && back >= wrapEdge) break;
        rest = Add(back, rest) % modulus;
    }
    if (i == index) return rest;
    const int64_t n = static_cast<int64_t>(index) - i;
    const int64_t gain = (static_cast<int64_t>(i) + index - 1) * n / 2 - n * length;
    int64_t carried = (rest + gain % modulus) % modulus;
    if (carried > 0) carried -= modulus;
    return static_cast<int32_t>(carried);
}

}  // namespace

namespace {

// Bytes [from, to) of the run, plainly: one division per byte. `rest` and `keyPos` are where the
// run stands before byte `from`, and are left where it stands after byte `to` - 1.
void SeededBytes(unsigned char* data, const char* key, std::size_t keylen, int32_t length,
                 int32_t from, int32_t to, int32_t modulus, int32_t* rest, std::size_t* keyPos) {
    int32_t r = *rest;
    std::size_t p = *keyPos;
    for (int32_t i = from; i < to; ++i) {
        r = Add(Add(i, -length), r) % modulus;
        const auto t =
            static_cast<unsigned char>(data[i - from] ^ static_cast<unsigned char>(key[p]) ^
                                       static_cast<unsigned char>(r + 1));
        if (t != 0) data[i - from] = t;
        p = p < keylen ? p + 1 : 0;
    }
    *rest = r;
    *keyPos = p;
}

}  // namespace

void ApplySeededKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                                    int32_t length, int32_t offset, int32_t count, int32_t modulus,
                                    int32_t seedRest) {
    if (length <= 0 || offset < 0 || offset >= length || count <= 0) return;
    if (count > length - offset) count = length - offset;
    const std::size_t keylen = std::strlen(key);
    int32_t r = SeededRestBefore(length, modulus, seedRest, offset);
    std::size_t p = static_cast<std::size_t>(offset) % (keylen + 1);
    // The bytes from `offset` on behave as a run of their own, seeded with the rest carried
    // there, its length their distance to the end. The vector kernels take the key from its
    // start, so the bytes up to the key's next start go through here first.
    int32_t head = count;
    if (path != KEYSTREAM_SCALAR && keylen < static_cast<std::size_t>(INT32_MAX)) {
        head = p == 0 ? 0 : static_cast<int32_t>(keylen + 1 - p);
        if (head > count) head = count;
    }
    SeededBytes(data, key, keylen, length, offset, offset + head, modulus, &r, &p);
    if (head == count) return;
    KeystreamRun run;
    run.data = data + head;
    run.key = reinterpret_cast<const unsigned char*>(key);
    run.keylen = static_cast<int32_t>(keylen);
    run.length = length - offset - head;
    run.seedRest = r;
    if (RunModulo(path, run, count - head, modulus)) return;
    SeededBytes(data + head, key, keylen, length, offset + head, offset + count, modulus, &r, &p);
}

void ApplySeededKeystreamWindow(unsigned char* data, const char* key, int32_t length,
                                int32_t offset, int32_t count, int32_t modulus, int32_t seedRest) {
    ApplySeededKeystreamWindowPart(KeystreamUnitsPathFor(count), data, key, length, offset, count,
                                   modulus, seedRest);
}

void ApplySeededKeystream(unsigned char* data, const char* key, int32_t length, int32_t modulus,
                          int32_t seedRest) {
    ApplySeededKeystreamWindow(data, key, length, 0, length, modulus, seedRest);
}

void CryptBufferWith(const KeystreamConstants& constants, const char* key, unsigned char* data,
                     int32_t length) {
    if (key[0] == 0 || key[1] == 0 || key[2] == 0) return;
    if (AreBuiltInKeystreamConstants(constants)) {
        CryptBuffer(key, data, length);
        return;
    }
    ApplySeededKeystream(data, key, length, constants.streamModulus, SeedRestWith(constants, key));
}
