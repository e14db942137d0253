// Chooses the transform's path and runs it: the entry points ApplyKeystream and CryptBuffer.
// The processor's units are asked once; the answer is kept for the life of the process.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

#include "transform/keystream/cpu_features.h"
#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/run.h"

namespace {

constexpr int32_t HAS_SSE2 = 1;
constexpr int32_t HAS_AVX2 = 2;
constexpr int32_t HAS_AVX512 = 4;
constexpr int32_t UNITS_UNKNOWN = -1;

// Racing threads both ask the processor and store the same answer.
std::atomic<int32_t> gUnits{UNITS_UNKNOWN};

int32_t Units() {
    int32_t units = gUnits.load(std::memory_order_relaxed);
    if (units == UNITS_UNKNOWN) {
        units = 0;
#if defined(HOSTCRYPT_KEYSTREAM_X86)
        if (CpuHasSse2()) units |= HAS_SSE2;
        if (CpuHasAvx2()) units |= HAS_AVX2;
        if (CpuHasAvx512Bw()) units |= HAS_AVX512;
#endif
        gUnits.store(units, std::memory_order_relaxed);
    }
    return units;
}

}  // namespace

bool KeystreamUnitAvailable(KeystreamPath path) {
    switch (path) {
        case KEYSTREAM_SCALAR:
            return true;
        case KEYSTREAM_SSE2:
            return (Units() & HAS_SSE2) != 0;
        case KEYSTREAM_AVX2:
            return (Units() & HAS_AVX2) != 0;
        case KEYSTREAM_AVX512:
            return (Units() & HAS_AVX512) != 0;
    }
    return false;
}

namespace {

// `path`'s kernels, or null for the scalar path and for a unit this processor lacks.
const KeystreamVectorPath* VectorKernels(KeystreamPath path) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    static constexpr KeystreamVectorPath AVX2_PATH = {KeystreamKernelAvx2,
                                                      KeystreamFillAvx2,
                                                      KeystreamMixAvx2,
                                                      KeystreamSetUpAvx2,
                                                      KeystreamTableAvx2,
                                                      KeystreamTableLastAvx2,
                                                      32,
                                                      1024,
                                                      KeystreamRingAvx2,
                                                      KeystreamRepeatAvx2,
                                                      KeystreamLinearAvx2,
                                                      KeystreamLinearShuffledAvx2,
                                                      KeystreamWidePairAvx2};
    static constexpr KeystreamVectorPath SSE2_PATH = {KeystreamKernelSse2,
                                                      KeystreamFillSse2,
                                                      KeystreamMixSse2,
                                                      KeystreamSetUpSse2,
                                                      KeystreamTableSse2,
                                                      KeystreamTableLastSse2,
                                                      16,
                                                      INT32_MAX,
                                                      nullptr,
                                                      nullptr,
                                                      KeystreamLinearSse2,
                                                      nullptr,
                                                      nullptr};
    // A processor with AVX2 takes the SSE2 path for short runs only, where filling the ring is
    // a large part of the work: AVX2's shuffle fills it, and serves the closed form's short keys.
    static constexpr KeystreamVectorPath SSE2_AVX2_SHUFFLE_PATH = [] {
        KeystreamVectorPath shuffled = SSE2_PATH;
        shuffled.ring = KeystreamRingAvx2;
        shuffled.linearShuffled = KeystreamLinearShuffledNarrowAvx2;
        shuffled.widePair = KeystreamWidePairAvx2;
        return shuffled;
    }();
    static constexpr KeystreamVectorPath AVX512_PATH = {KeystreamKernelAvx512,
                                                        KeystreamFillAvx512,
                                                        KeystreamMixAvx512,
                                                        KeystreamSetUpAvx512,
                                                        KeystreamTableAvx512,
                                                        KeystreamTableLastAvx512,
                                                        64,
                                                        1024,
                                                        KeystreamRingAvx512,
                                                        KeystreamRepeatAvx2,
                                                        KeystreamLinearAvx2,
                                                        KeystreamLinearShuffledAvx2,
                                                        KeystreamWidePairAvx2};
    const int32_t units = Units();
    switch (path) {
        case KEYSTREAM_SCALAR:
            return nullptr;
        case KEYSTREAM_SSE2:
            if ((units & HAS_SSE2) == 0) return nullptr;
            return (units & HAS_AVX2) != 0 ? &SSE2_AVX2_SHUFFLE_PATH : &SSE2_PATH;
        case KEYSTREAM_AVX2:
            return (units & HAS_AVX2) != 0 ? &AVX2_PATH : nullptr;
        case KEYSTREAM_AVX512:
            return (units & HAS_AVX512) != 0 ? &AVX512_PATH : nullptr;
    }
    return nullptr;
#else
    (void)path;
    return nullptr;
#endif
}

void Run(KeystreamPath path, const KeystreamRun& run, int32_t count) {
    const KeystreamVectorPath* kernels =
        STREAM_MODULUS <= VECTOR_MODULUS_MOST ? VectorKernels(path) : nullptr;
    if (kernels != nullptr) {
        ApplyVector(run, count, *kernels);
    } else {
        ApplyScalar(run, count);
    }
}

KeystreamPath PathFor(KeystreamPath best, int32_t length) {
    if (length < SHORT_MIN_LENGTH || best == KEYSTREAM_SCALAR) return KEYSTREAM_SCALAR;
    if (length < WIDE_MIN_LENGTH) return KEYSTREAM_SSE2;  // every unit wider than SSE2 has it
    if (best == KEYSTREAM_AVX512 && (length < AVX512_MIN_LENGTH || length >= AVX512_MAX_LENGTH)) {
        return KEYSTREAM_AVX2;
    }
    return best;
}

// A whole run from an entry point, under the best unit. A host's short field goes straight to
// its kernel: the choice of unit and the closed form's tests on the way there had been a tenth
// of the instructions of a host's call on 8 bytes.
void RunWhole(const KeystreamRun& run, KeystreamPath best, int32_t length) {
    const bool vector = best != KEYSTREAM_SCALAR;
    if (length < KEYSTREAM_SHORT_BELOW) {
        if (length >= KEYSTREAM_SHORT_LEAST && ApplyShortRun(run, length, vector)) return;
    } else if (length < KEYSTREAM_PAIR_BELOW) {
        if (ApplyPairRun(run, length, vector)) return;
    } else if (length < KEYSTREAM_WIDE_PAIR_BELOW && ApplyWidePairRun(run, length, vector)) {
        return;
    }
    if (ScalarServesBest(length, run.keylen)) {
        ApplyScalar(run, length);
    } else {
        Run(PathFor(best, length), run, length);
    }
}

}  // namespace

uint32_t KeyByteSum(KeystreamPath path, const unsigned char* bytes, uint32_t count) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    const int32_t units = Units();
    if (path >= KEYSTREAM_AVX512 && count >= 64 && (units & HAS_AVX512) != 0) {
        return KeyByteSumAvx512(bytes, count);
    }
    if (path >= KEYSTREAM_AVX2 && count >= 32 && (units & HAS_AVX2) != 0) {
        return KeyByteSumAvx2(bytes, count);
    }
    if (path >= KEYSTREAM_SSE2 && count >= 16 && (units & HAS_SSE2) != 0) {
        return KeyByteSumSse2(bytes, count);
    }
#endif
    (void)path;
    return KeyByteSumScalar(bytes, count);
}

uint32_t KeyMeasure(KeystreamPath path, const unsigned char* bytes, uint32_t capacity,
                    uint32_t* biased) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    const int32_t units = Units();
    if (path >= KEYSTREAM_AVX512 && capacity >= 64 && (units & HAS_AVX512) != 0) {
        return KeyMeasureAvx512(bytes, capacity, biased);
    }
    if (path >= KEYSTREAM_AVX2 && capacity >= 32 && (units & HAS_AVX2) != 0) {
        return KeyMeasureAvx2(bytes, capacity, biased);
    }
    if (path >= KEYSTREAM_SSE2 && capacity >= 16 && (units & HAS_SSE2) != 0) {
        return KeyMeasureSse2(bytes, capacity, biased);
    }
#endif
    (void)path;
    uint32_t length = 0;
    while (length < capacity && bytes[length] != 0) ++length;
    *biased = KeyByteSumScalar(bytes, length);
    return length;
}

int32_t KeyWeightThrough(KeystreamPath path, const char* key) {
    return KeyWeightOf(key, std::strlen(key), path);
}

bool KeystreamPathAvailable(KeystreamPath path) {
    // The vector kernels hold the keystream in 16-bit lanes.
    if (path != KEYSTREAM_SCALAR && STREAM_MODULUS > VECTOR_MODULUS_MOST) return false;
    return KeystreamUnitAvailable(path);
}

KeystreamPath ChooseKeystreamPath(bool hasSse2, bool hasAvx2, bool hasAvx512) {
    if (hasAvx512) return KEYSTREAM_AVX512;
    if (hasAvx2) return KEYSTREAM_AVX2;
    if (hasSse2) return KEYSTREAM_SSE2;
    return KEYSTREAM_SCALAR;
}

KeystreamPath KeystreamPathChosen() {
    // Asked on every call: worked out once, like the units.
    static std::atomic<int32_t> chosen{UNITS_UNKNOWN};
    int32_t path = chosen.load(std::memory_order_relaxed);
    if (path == UNITS_UNKNOWN) {
        path = ChooseKeystreamPath(KeystreamPathAvailable(KEYSTREAM_SSE2),
                                   KeystreamPathAvailable(KEYSTREAM_AVX2),
                                   KeystreamPathAvailable(KEYSTREAM_AVX512));
        chosen.store(path, std::memory_order_relaxed);
    }
    return static_cast<KeystreamPath>(path);
}

KeystreamPath KeystreamPathFor(int32_t length) {
    return PathFor(KeystreamPathChosen(), length);
}

KeystreamPath KeystreamUnitsPathFor(int32_t length) {
    return PathFor(ChooseKeystreamPath(KeystreamUnitAvailable(KEYSTREAM_SSE2),
                                       KeystreamUnitAvailable(KEYSTREAM_AVX2),
                                       KeystreamUnitAvailable(KEYSTREAM_AVX512)),
                   length);
}

bool RunModulo(KeystreamPath path, const KeystreamRun& run, int32_t count, int32_t modulus) {
    const KeystreamVectorPath* kernels = VectorKernels(path);
    return kernels != nullptr && ApplyVectorModulo(run, count, *kernels, modulus);
}

void ApplyKeystreamPart(KeystreamPath path, unsigned char* data, const char* key, int32_t length,
                        int32_t count) {
    if (length <= 0 || count <= 0) return;
    Run(path, StartRun(data, key, length, path), count < length ? count : length);
}

unsigned char* ApplyKeystream(unsigned char* data, const char* key, int32_t length) {
    if (length <= 0) return data;
    // The key's bytes are summed with the best unit whatever path the run takes: a long key
    // may come with a short value.
    const KeystreamPath best = KeystreamPathChosen();
    Run(PathFor(best, length), StartRun(data, key, length, best), length);
    return data;
}

void CryptBuffer(const char* key, unsigned char* data, int32_t length) {
    if (key[0] == 0 || key[1] == 0 || key[2] == 0 || length <= 0) return;
    const KeystreamPath best = KeystreamPathChosen();
    RunWhole(StartRun(data, key, length, best), best, length);
}

KeystreamKey MeasureKeyThrough(KeystreamPath path, const unsigned char* key, int32_t capacity) {
    uint32_t keylen = 0;
    uint32_t sum = 1;
    if (capacity <= 0) {
        // Nothing to read: a key too short to transform with.
    } else if (capacity < 4) {
        // Less than a word: the weight's chain as it stands costs less than its closed form.
        for (; keylen < static_cast<uint32_t>(capacity) && key[keylen] != 0; ++keylen) {
            sum += keylen + static_cast<uint32_t>(
                                static_cast<int32_t>(static_cast<signed char>(key[keylen])));
        }
    } else {
        // Plain words for a short key: quicker on a few bytes than any vector unit's set-up.
        uint32_t biased = 0;
        keylen = capacity < SHORT_KEY_MEASURE
                     ? KeyMeasureShort(key, static_cast<uint32_t>(capacity), &biased)
                     : KeyMeasure(path, key, static_cast<uint32_t>(capacity), &biased);
        sum += KeyPositionSum(keylen) + biased - 128u * keylen;
    }
    KeystreamKey measured;
    measured.length = static_cast<int32_t>(keylen);
    measured.seedRest = SeedRestOf(
        keylen < 3 ? -1
                   : WeightFromSum(sum, reinterpret_cast<const char*>(key), keylen, WEIGHT_FLOOR));
    return measured;
}

KeystreamKey MeasureKey(const unsigned char* key, int32_t capacity) {
    return MeasureKeyThrough(KeystreamPathChosen(), key, capacity);
}

void CryptMeasured(const unsigned char* key, const KeystreamKey& measured, unsigned char* data,
                   int32_t length) {
    if (measured.length < 3 || length <= 0) return;
    KeystreamRun run;
    run.data = data;
    run.key = key;
    run.keylen = measured.length;
    run.length = length;
    run.seedRest = measured.seedRest;
    RunWhole(run, KeystreamPathChosen(), length);
}

void ApplyKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                              int32_t length, int32_t offset, int32_t count) {
    if (length <= 0 || offset < 0 || offset >= length || count <= 0) return;
    if (count > length - offset) count = length - offset;
    // The bytes from `offset` on behave as a run of their own: the same distance to the end in
    // every byte, seeded with where the keystream stands at `offset`. Only the key differs,
    // entering at its position there; up to the key's next start those bytes take the scalar
    // update, and from there the run takes `path` with the key from its start.
    KeystreamRun run = StartRun(data, key, length, path);
    if (offset > 0) {
        run.seedRest = KeystreamRestBefore(run, offset);
        run.length = length - offset;
    }
    const int32_t keyPos = offset % (run.keylen + 1);
    if (keyPos != 0) {
        const int32_t toKeyStart = run.keylen + 1 - keyPos;
        const int32_t head = toKeyStart < count ? toKeyStart : count;
        KeystreamCursor cursor = StartCursor(run);
        cursor.keyPos = keyPos;
        KeystreamOpening(run, &cursor, head);
        KeystreamCarry(run, &cursor, head);
        if (head == count) return;
        run.data += head;
        run.length -= head;
        run.seedRest = cursor.rest;
        count -= head;
    }
    Run(path, run, count);
}

void ApplyKeystreamWindow(unsigned char* data, const char* key, int32_t length, int32_t offset,
                          int32_t count) {
    ApplyKeystreamWindowPart(PathFor(KeystreamPathChosen(), count), data, key, length, offset,
                             count);
}
