// Chooses the transform's path and runs it: the entry points ApplyKeystream and CryptBuffer.
// The processor's units are asked once; the answer is kept for the life of the process.
#include <atomic>

#include "platform/compiler.h"
#include "transform/keystream.h"
#include "transform/keystream_internal.h"
#include "transform/keystream_paths.h"

namespace {

constexpr int32_t kHasSse2 = 1;
constexpr int32_t kHasAvx2 = 2;
constexpr int32_t kUnitsUnknown = -1;

// Racing threads both ask the processor and store the same answer.
std::atomic<int32_t> gUnits{kUnitsUnknown};

int32_t Units() {
    int32_t units = gUnits.load(std::memory_order_relaxed);
    if (units == kUnitsUnknown) {
        units = 0;
#if defined(HOSTCRYPT_KEYSTREAM_X86)
        // The vector kernels hold the keystream in 16-bit lanes.
        if (STREAM_MODULUS <= 32767) {
            if (HC_CpuHasSse2()) units |= kHasSse2;
            if (HC_CpuHasAvx2()) units |= kHasAvx2;
        }
#endif
        gUnits.store(units, std::memory_order_relaxed);
    }
    return units;
}

void Run(KeystreamPath path, const KeystreamRun& run, int32_t count) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    static constexpr KeystreamVectorPath kAvx2 = {KeystreamKernelAvx2, KeystreamFillAvx2,
                                                  KeystreamMixAvx2, 32};
    static constexpr KeystreamVectorPath kSse2 = {KeystreamKernelSse2, KeystreamFillSse2,
                                                  KeystreamMixSse2, 16};
    if (path == KEYSTREAM_AVX2 && KeystreamPathAvailable(path)) {
        ApplyVector(run, count, kAvx2);
        return;
    }
    if (path == KEYSTREAM_SSE2 && KeystreamPathAvailable(path)) {
        ApplyVector(run, count, kSse2);
        return;
    }
#endif
    (void)path;
    ApplyScalar(run, count);
}

}  // namespace

bool KeystreamPathAvailable(KeystreamPath path) {
    switch (path) {
        case KEYSTREAM_SCALAR:
            return true;
        case KEYSTREAM_SSE2:
            return (Units() & kHasSse2) != 0;
        case KEYSTREAM_AVX2:
            return (Units() & kHasAvx2) != 0;
    }
    return false;
}

KeystreamPath ChooseKeystreamPath(bool hasSse2, bool hasAvx2) {
    if (hasAvx2) return KEYSTREAM_AVX2;
    if (hasSse2) return KEYSTREAM_SSE2;
    return KEYSTREAM_SCALAR;
}

KeystreamPath KeystreamPathChosen() {
    const int32_t units = Units();
    return ChooseKeystreamPath((units & kHasSse2) != 0, (units & kHasAvx2) != 0);
}

void ApplyKeystreamPart(KeystreamPath path, unsigned char* data, const char* key, int32_t length,
                        int32_t count) {
    if (length <= 0 || count <= 0) return;
    Run(path, StartRun(data, key, length), count < length ? count : length);
}

unsigned char* ApplyKeystream(unsigned char* data, const char* key, int32_t length) {
    if (length <= 0) return data;
    const KeystreamPath path = length < kVectorMinLength ? KEYSTREAM_SCALAR : KeystreamPathChosen();
    Run(path, StartRun(data, key, length), length);
    return data;
}

void CryptBuffer(const char* key, unsigned char* data, int32_t length) {
    if (key[0] != 0 && key[1] != 0 && key[2] != 0) ApplyKeystream(data, key, length);
}
