// A vector path: the kernels that serve runs on one unit, named, and the tables of the four
// paths, each field set by name. The route (route.h) picks the path; the drivers (whole_runs.h,
// blocks.h) call its kernels. Plain data: built with the library's baseline, like every file
// outside the units'.
#pragma once

#include <cstdint>

#include "transform/keystream/units.h"
#include "transform/keystream/vector/kernels.h"

struct KeystreamVectorPath {
    int32_t width;  // the block, in bytes

    // Lanes, and the stored period they fill (runs of a block or more).
    decltype(&KeystreamLanesSetUp<Sse2>) lanesSetUp;
    decltype(&KeystreamLanesRun<Sse2>) lanesRun;
    decltype(&KeystreamLanesFill<Sse2>) lanesFill;
    decltype(&KeystreamStoredPeriodMix<Sse2>) storedPeriodMix;
    // The table (runs of a block or more under the built-in modulus).
    decltype(&KeystreamTableRun<Sse2>) tableRun;
    decltype(&KeystreamTableLast<Sse2>) tableLast;

    // Whole runs in closed form (AVX-512's path takes AVX2's blocks of 32), under a key laid out
    // for them and, where the unit has a byte shuffle (else null), under a key of a period that
    // fits its table.
    decltype(&KeystreamClosedForm<Sse2>) closedForm;
    decltype(&KeystreamClosedFormShuffled<Sse2>) closedFormShuffled;

    // The key ring: shuffled for periods up to SHUFFLED_RING_PERIOD_MAX where the processor has a
    // byte shuffle, copied for periods from COPIED_RING_PERIOD_MIN on the paths of blocks of 32 or
    // more; else (null) the C library's copies.
    decltype(&KeystreamRingShuffled<Sse2>) ringShuffled;
    decltype(&KeystreamRingCopied<Sse2>) ringCopied;
};

#if defined(HOSTCRYPT_KEYSTREAM_X86)
// A unit's own block kernels (a unit's type needs to be complete only where they are built).
template <class Unit>
constexpr KeystreamVectorPath BlocksOf(int32_t width) {
    KeystreamVectorPath path{};
    path.width = width;
    path.lanesSetUp = KeystreamLanesSetUp<Unit>;
    path.lanesRun = KeystreamLanesRun<Unit>;
    path.lanesFill = KeystreamLanesFill<Unit>;
    path.storedPeriodMix = KeystreamStoredPeriodMix<Unit>;
    path.tableRun = KeystreamTableRun<Unit>;
    path.tableLast = KeystreamTableLast<Unit>;
    return path;
}

inline constexpr KeystreamVectorPath KEYSTREAM_SSE2_PATH = [] {
    KeystreamVectorPath path = BlocksOf<Sse2>(SSE2_BLOCK);
    path.closedForm = KeystreamClosedForm<Sse2>;
    return path;
}();

// SSE2's blocks on a processor with AVX2, whose byte shuffle lays out short keys.
inline constexpr KeystreamVectorPath KEYSTREAM_SSE2_WITH_AVX2_PATH = [] {
    KeystreamVectorPath path = KEYSTREAM_SSE2_PATH;
    path.closedFormShuffled = KeystreamClosedFormShuffled<Avx2Narrow>;
    path.ringShuffled = KeystreamRingShuffled<Avx2>;
    return path;
}();

inline constexpr KeystreamVectorPath KEYSTREAM_AVX2_PATH = [] {
    KeystreamVectorPath path = BlocksOf<Avx2>(AVX2_BLOCK);
    path.closedForm = KeystreamClosedForm<Avx2>;
    path.closedFormShuffled = KeystreamClosedFormShuffled<Avx2>;
    path.ringShuffled = KeystreamRingShuffled<Avx2>;
    path.ringCopied = KeystreamRingCopied<Avx2>;
    return path;
}();

// AVX-512's blocks, with AVX2's closed form and copies of long keys.
inline constexpr KeystreamVectorPath KEYSTREAM_AVX512_PATH = [] {
    KeystreamVectorPath path = BlocksOf<Avx512>(AVX512_BLOCK);
    path.closedForm = KeystreamClosedForm<Avx2>;
    path.closedFormShuffled = KeystreamClosedFormShuffled<Avx2>;
    path.ringShuffled = KeystreamRingShuffled<Avx512>;
    path.ringCopied = KeystreamRingCopied<Avx2>;
    return path;
}();
#else
// No vector unit is built for other processors, and no run takes a vector path there.
inline constexpr KeystreamVectorPath KEYSTREAM_SSE2_PATH = {};
inline constexpr KeystreamVectorPath KEYSTREAM_SSE2_WITH_AVX2_PATH = {};
inline constexpr KeystreamVectorPath KEYSTREAM_AVX2_PATH = {};
inline constexpr KeystreamVectorPath KEYSTREAM_AVX512_PATH = {};
#endif

// The kernels of `path` (a vector path this processor runs) on a processor with `units`.
inline const KeystreamVectorPath& VectorPathOf(KeystreamPath path, int32_t units) {
    switch (path) {
        case KEYSTREAM_AVX512:
            return KEYSTREAM_AVX512_PATH;
        case KEYSTREAM_AVX2:
            return KEYSTREAM_AVX2_PATH;
        default:
            return (units & UNIT_AVX2) != 0 ? KEYSTREAM_SSE2_WITH_AVX2_PATH : KEYSTREAM_SSE2_PATH;
    }
}
