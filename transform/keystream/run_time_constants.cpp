// The transform under constants given at run time: data from other installations. The vector
// lanes serve the moduli they hold; everything else runs the plain code of reference.h, one
// division per byte, where correctness matters more than speed. Data under this build's own
// constants still takes the library's own route (entry.cpp).
#include "transform/keystream/run_time_constants.h"

#include <cstddef>
#include <cstring>

#include "transform/keystream/reference.h"
#include "transform/keystream/route.h"
#include "transform/keystream/units.h"
#include "transform/keystream/weight.h"

namespace {

int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// s - 1 before byte `index`, without transforming the bytes before it. While the dividend may
// still be positive or wrap past -2^31 the update is followed byte by byte; after that s - 1
// only gains (i - length) per byte modulo the modulus, one sum in 64 bits.
int32_t SeededRestBefore(int32_t length, int32_t modulus, int32_t seedRest, int32_t index) {
    const int32_t carryBackMin = CarryBackMinOf(modulus);
    int32_t rest = seedRest;
    int32_t i = 0;
    for (; i < index; ++i) {
        const int32_t back = i - length;
        if (rest <= 0 && back >= carryBackMin) break;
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

const char* KeystreamConstantsProblem(const KeystreamConstants& constants) {
    if (constants.weightFloor <= 0) return "WEIGHT_FLOOR must be a positive number";
    if (constants.weightFloor > WEIGHT_FLOOR_MAX) return "WEIGHT_FLOOR must be at most 1073741824";
    if (constants.seedDivisor <= 0) return "SEED_DIVISOR must be a positive number";
    if (constants.streamModulus <= 0) return "STREAM_MODULUS must be a positive number";
    return nullptr;
}

int32_t KeyWeightWith(const KeystreamConstants& constants, const char* key) {
    const std::size_t keylen = std::strlen(key);
    if (keylen < 3) return -1;
    return WeightFromSum(KeySumOf(key, keylen, BuiltInUnits()), key, keylen, constants.weightFloor);
}

int32_t SeedRestWith(const KeystreamConstants& constants, const char* key) {
    return (KeyWeightWith(constants, key) / constants.seedDivisor - 1) % constants.streamModulus;
}

void ApplySeededKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                                    int32_t length, int32_t offset, int32_t count, int32_t modulus,
                                    int32_t seedRest) {
    if (length <= 0 || offset < 0 || offset >= length || count <= 0) return;
    if (count > length - offset) count = length - offset;
    const std::size_t fullKeylen = std::strlen(key);
    const int32_t keylen =
        fullKeylen < RUN_KEY_LENGTH_MAX ? static_cast<int32_t>(fullKeylen) : RUN_KEY_LENGTH_MAX;
    int32_t rest = SeededRestBefore(length, modulus, seedRest, offset);
    int32_t keyPos = offset % (keylen + 1);
    // The bytes from `offset` on behave as a run of their own, seeded with the rest carried
    // there, its length their distance to the end. The route takes the key from its start, so
    // on a vector path the bytes up to the key's next start go through the plain code first, and
    // where the route leaves the rest to the plain code too, it goes on from there. On the scalar
    // path, whose only row under a run-time modulus is the plain code, all of them do.
    const bool vector = path != KEYSTREAM_SCALAR && KeystreamUnitAvailable(path);
    const int32_t toKeyStart = keyPos == 0 ? 0 : keylen + 1 - keyPos;
    const int32_t head = !vector ? count : toKeyStart < count ? toKeyStart : count;
    ReferenceKeystreamBytes(data, key, keylen, length, offset, offset + head, modulus, &rest,
                            &keyPos);
    if (head == count) return;
    KeystreamRun run;
    run.data = data + head;
    run.key = reinterpret_cast<const unsigned char*>(key);
    run.keylen = keylen;
    run.length = length - offset - head;
    run.seedRest = rest;
    if (RunRoute(run, count - head, path, ProcessorUnits(), modulus)) return;
    ReferenceKeystreamBytes(data + head, key, keylen, length, offset + head, offset + count,
                            modulus, &rest, &keyPos);
}

void ApplySeededKeystreamWindow(unsigned char* data, const char* key, int32_t length,
                                int32_t offset, int32_t count, int32_t modulus, int32_t seedRest) {
    if (count <= 0) return;
    ApplySeededKeystreamWindowPart(PathFor(count, ProcessorUnits()), data, key, length, offset,
                                   count, modulus, seedRest);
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
