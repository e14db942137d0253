// The processor's units, and the path choice that follows from them.
#include "transform/keystream/units.h"

#include "transform/keystream/cpu_features.h"

std::atomic<int32_t> processorUnits{UNITS_UNKNOWN};

int32_t AskProcessorUnits() {
    int32_t units = 0;
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    if (CpuHasSse2()) units |= UNIT_SSE2;
    if (CpuHasAvx2()) units |= UNIT_AVX2;
    if (CpuHasAvx512Bw()) units |= UNIT_AVX512;
#endif
    processorUnits.store(units, std::memory_order_relaxed);
    return units;
}

bool KeystreamUnitAvailable(KeystreamPath path) {
    return path == KEYSTREAM_SCALAR || (ProcessorUnits() & UnitOf(path)) != 0;
}

bool KeystreamPathAvailable(KeystreamPath path) {
    return path == KEYSTREAM_SCALAR || (BuiltInUnits() & UnitOf(path)) != 0;
}

KeystreamPath ChooseKeystreamPath(bool hasSse2, bool hasAvx2, bool hasAvx512) {
    return WidestPath((hasSse2 ? UNIT_SSE2 : 0) | (hasAvx2 ? UNIT_AVX2 : 0) |
                      (hasAvx512 ? UNIT_AVX512 : 0));
}

KeystreamPath KeystreamPathChosen() {
    return WidestPath(BuiltInUnits());
}
