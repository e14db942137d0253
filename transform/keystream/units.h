// The vector units this processor has, asked once for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/vector/kernels.h"

// One bit per unit. A path's units are its own and every narrower one.
constexpr int32_t UNIT_SSE2 = 1;
constexpr int32_t UNIT_AVX2 = 2;
constexpr int32_t UNIT_AVX512 = 4;
constexpr int32_t UNITS_UNKNOWN = -1;

// Racing threads both ask the processor and store the same answer.
extern std::atomic<int32_t> processorUnits;
int32_t AskProcessorUnits();

// The units this processor (and its operating system) runs.
inline int32_t ProcessorUnits() {
    const int32_t units = processorUnits.load(std::memory_order_relaxed);
    return units != UNITS_UNKNOWN ? units : AskProcessorUnits();
}

// The units whose kernels serve the built-in constants: the processor's, where the built-in
// modulus fits the lanes.
inline int32_t BuiltInUnits() {
    if constexpr (STREAM_MODULUS > VECTOR_MODULUS_MAX) return 0;
    return ProcessorUnits();
}

// `path`'s own unit.
constexpr int32_t UnitOf(KeystreamPath path) {
    return path == KEYSTREAM_AVX512 ? UNIT_AVX512
           : path == KEYSTREAM_AVX2 ? UNIT_AVX2
           : path == KEYSTREAM_SSE2 ? UNIT_SSE2
                                    : 0;
}

// `path`'s unit and the narrower ones.
constexpr int32_t UnitsUpTo(KeystreamPath path) {
    return path == KEYSTREAM_AVX512 ? UNIT_SSE2 | UNIT_AVX2 | UNIT_AVX512
           : path == KEYSTREAM_AVX2 ? UNIT_SSE2 | UNIT_AVX2
           : path == KEYSTREAM_SSE2 ? UNIT_SSE2
                                    : 0;
}

// The widest path among `units`.
constexpr KeystreamPath WidestPath(int32_t units) {
    return (units & UNIT_AVX512) != 0 ? KEYSTREAM_AVX512
           : (units & UNIT_AVX2) != 0 ? KEYSTREAM_AVX2
           : (units & UNIT_SSE2) != 0 ? KEYSTREAM_SSE2
                                      : KEYSTREAM_SCALAR;
}
