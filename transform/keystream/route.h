// The route: which code serves a run, by its length and the vector units of the processor. Every
// entry point hands its runs to it: ApplyKeystream, CryptBuffer and CryptMeasured (entry.cpp),
// the windows (window.cpp) and the entry points under constants given at run time
// (run_time_constants.cpp); tests and benchmarks that name a path take that path at every length.
//
// First the path, by the run's length and the widest unit the processor has:
//
//     bytes               path
//     1 .. 7              scalar
//     8 .. 63             SSE2
//     64 .. 1023          AVX2, or SSE2 where the processor has no AVX2
//     1024 .. 8 MiB - 1   AVX-512, or else AVX2, or else SSE2
//     8 MiB and more      AVX2, or else SSE2
//
// Short runs stay on narrower units than the widest: a run of a few blocks is mostly the work
// around them, and its last, partial block takes a whole one. Runs too long for the caches are
// bound by memory whatever the width, and there AVX-512's mixing of a stored period falls behind
// AVX2's.
//
// Then the kernel, on that path. The rows below are offered the run in order: a row whose
// lengths hold the run, on a path it lists, whose unit the processor has and under a modulus it
// serves, hands the run to its kernel; the kernel takes it, or where the run does not fit its
// contract (last column) hands it on, and the next row that holds it is offered it. The last row
// takes every run.
//
//     bytes          paths             needs  modulus   kernel       hands the run on where
//     8 .. 15        SSE2 AVX2 AVX512  -      built-in  short        (a)(b), or its key comes
//                                                                    round within it and there
//                                                                    is no AVX2
//     16 .. 32       SSE2 AVX2 AVX512  -      built-in  pair         (a)(b), or its key comes
//                                                                    round within it with a
//                                                                    period up to 16 and there
//                                                                    is no AVX2
//     33 .. 64       SSE2 AVX2 AVX512  AVX2   built-in  wide pair    (a)(b), or its key comes
//                                                                    round within it with a
//                                                                    period above 16
//     16 .. 1056     SSE2              -      built-in  closed form  (a), or the modulus is at
//     32 .. 1056     AVX2 AVX512       -      built-in  closed form  most 31 times its length
//     16 and up      SSE2              -      built-in  table        (c)
//     32 .. 1023     AVX2              -      built-in  table        (c)
//     64 .. 1023     AVX512            -      built-in  table        (c)
//     16 and up      SSE2              -      any       lanes        (c), or under a run-time
//     32 and up      AVX2              -      any       lanes        modulus one above 32767, or
//     64 and up      AVX512            -      any       lanes        a run within it of 2^31
//     1 and up       every path        -      any       scalar       never
//
//     (a) the bytes are not all of the run (a window that ends before the run does); (b) the
//     run's sums need a remainder; (c) its key is too long for the key ring (over 2 KiB).
//
// The table and the lanes both go on to a stored period of the keystream once two periods remain
// past a run's opening: the lanes for the opening, then one period stored and mixed in. The
// table serves SSE2 at every length, where its lanes never pay for their set-up; AVX2 and
// AVX-512 take their lanes from 1 KiB on, where those do. On the AVX-512 path the whole-run
// kernels are AVX2's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "transform/keystream/paths.h"
#include "transform/keystream/reference.h"
#include "transform/keystream/run.h"
#include "transform/keystream/scalar.h"
#include "transform/keystream/units.h"
#include "transform/keystream/vector/block_runs.h"
#include "transform/keystream/vector/kernels.h"
#include "transform/keystream/vector/whole_runs.h"

// ---- The path

// Runs shorter than this stay on SSE2; AVX-512 takes runs of AVX512_RUN_MIN to AVX512_RUN_MAX
// bytes (the bound keeps below the sizes where AVX-512 loses on processors of a smaller
// last-level cache; where it ends differs from one processor to the next).
constexpr int32_t WIDE_PATH_RUN_MIN = 64;
constexpr int32_t AVX512_RUN_MIN = 1024;
constexpr int32_t AVX512_RUN_MAX = (8 << 20) - 1;

struct KeystreamPathRow {
    int32_t lengthMin;
    int32_t lengthMax;
    KeystreamPath widest;  // the widest path these runs take
};

inline constexpr KeystreamPathRow KEYSTREAM_PATH_ROUTE[] = {
    {1, SHORT_RUN_MIN - 1, KEYSTREAM_SCALAR},
    {SHORT_RUN_MIN, WIDE_PATH_RUN_MIN - 1, KEYSTREAM_SSE2},
    {WIDE_PATH_RUN_MIN, AVX512_RUN_MIN - 1, KEYSTREAM_AVX2},
    {AVX512_RUN_MIN, AVX512_RUN_MAX, KEYSTREAM_AVX512},
    {AVX512_RUN_MAX + 1, INT32_MAX, KEYSTREAM_AVX2},
};

// Calls `visit` with the path of a run of `count` bytes (at least 1) on a processor with `units`,
// as a type (std::integral_constant): its row's path where the processor has that unit, else the
// widest narrower one it has. Branching on the length's row first lets the caller's code for
// each path know the range the length lies in.
template <KeystreamPath CAP, class Visit>
KEYSTREAM_INLINE constexpr auto VisitPathUpTo(int32_t units, Visit visit) {
    if constexpr (CAP == KEYSTREAM_SCALAR) {
        return visit(std::integral_constant<KeystreamPath, KEYSTREAM_SCALAR>{});
    } else {
        if ((units & UnitOf(CAP)) != 0) return visit(std::integral_constant<KeystreamPath, CAP>{});
        return VisitPathUpTo<static_cast<KeystreamPath>(CAP - 1)>(units, visit);
    }
}

template <class Visit, std::size_t... ROW>
KEYSTREAM_INLINE constexpr auto VisitPathRows(int32_t count, int32_t units, Visit visit,
                                              std::index_sequence<ROW...>) {
    decltype(visit(std::integral_constant<KeystreamPath, KEYSTREAM_SCALAR>{})) result{};
    (void)((count <= KEYSTREAM_PATH_ROUTE[ROW].lengthMax &&
            (result = VisitPathUpTo<KEYSTREAM_PATH_ROUTE[ROW].widest>(units, visit), true)) ||
           ...);
    return result;
}

template <class Visit>
KEYSTREAM_INLINE constexpr auto VisitPathOf(int32_t count, int32_t units, Visit visit) {
    return VisitPathRows(count, units, visit,
                         std::make_index_sequence<std::size(KEYSTREAM_PATH_ROUTE)>{});
}

struct PathOnly {
    template <class Path>
    constexpr KeystreamPath operator()(Path) const {
        return Path::value;
    }
};

// The path of a run of `count` bytes (at least 1) on a processor with `units`.
constexpr KeystreamPath PathFor(int32_t count, int32_t units) {
    return VisitPathOf(count, units, PathOnly{});
}

// ---- The kernel

// The table and the lanes on AVX2 and AVX-512 meet here.
constexpr int32_t WIDE_TABLE_RUN_MAX = 1023;

// A path as one bit of a row's set of paths.
constexpr int32_t PathBit(KeystreamPath path) {
    return 1 << path;
}
constexpr int32_t VECTOR_PATHS =
    PathBit(KEYSTREAM_SSE2) | PathBit(KEYSTREAM_AVX2) | PathBit(KEYSTREAM_AVX512);
constexpr int32_t EVERY_PATH = PathBit(KEYSTREAM_SCALAR) | VECTOR_PATHS;

struct KeystreamKernelRow {
    int32_t lengthMin;
    int32_t lengthMax;
    int32_t paths;    // PathBit of each path the row serves on
    int32_t needs;    // UNIT_* bits the processor must have
    bool anyModulus;  // whether it serves a modulus given at run time too
    KeystreamKernel kernel;
};

inline constexpr KeystreamKernelRow KEYSTREAM_KERNEL_ROUTE[] = {
    {SHORT_RUN_MIN, SHORT_RUN_MAX, VECTOR_PATHS, 0, false, KEYSTREAM_KERNEL_SHORT},
    {PAIR_RUN_MIN, PAIR_RUN_MAX, VECTOR_PATHS, 0, false, KEYSTREAM_KERNEL_PAIR},
    {WIDE_PAIR_RUN_MIN, WIDE_PAIR_RUN_MAX, VECTOR_PATHS, UNIT_AVX2, false,
     KEYSTREAM_KERNEL_WIDE_PAIR},
    // A run of at least one block of the path's closed form, whose last block ends with the run.
    {SSE2_BLOCK, CLOSED_FORM_RUN_MAX, PathBit(KEYSTREAM_SSE2), 0, false,
     KEYSTREAM_KERNEL_CLOSED_FORM},
    {CLOSED_FORM_WIDTH_MAX, CLOSED_FORM_RUN_MAX,
     PathBit(KEYSTREAM_AVX2) | PathBit(KEYSTREAM_AVX512), 0, false, KEYSTREAM_KERNEL_CLOSED_FORM},
    // Runs of at least one of the path's blocks.
    {SSE2_BLOCK, INT32_MAX, PathBit(KEYSTREAM_SSE2), 0, false, KEYSTREAM_KERNEL_TABLE},
    {AVX2_BLOCK, WIDE_TABLE_RUN_MAX, PathBit(KEYSTREAM_AVX2), 0, false, KEYSTREAM_KERNEL_TABLE},
    {AVX512_BLOCK, WIDE_TABLE_RUN_MAX, PathBit(KEYSTREAM_AVX512), 0, false, KEYSTREAM_KERNEL_TABLE},
    {SSE2_BLOCK, INT32_MAX, PathBit(KEYSTREAM_SSE2), 0, true, KEYSTREAM_KERNEL_LANES},
    {AVX2_BLOCK, INT32_MAX, PathBit(KEYSTREAM_AVX2), 0, true, KEYSTREAM_KERNEL_LANES},
    {AVX512_BLOCK, INT32_MAX, PathBit(KEYSTREAM_AVX512), 0, true, KEYSTREAM_KERNEL_LANES},
    {1, INT32_MAX, EVERY_PATH, 0, true, KEYSTREAM_KERNEL_SCALAR},
};
constexpr std::size_t KERNEL_ROUTE_ROWS = std::size(KEYSTREAM_KERNEL_ROUTE);

// Whether row `ROW` serves on `PATH` under the built-in modulus (`BUILT_IN`) or one given at run
// time.
template <KeystreamPath PATH, std::size_t ROW, bool BUILT_IN>
constexpr bool RowServes() {
    constexpr KeystreamKernelRow row = KEYSTREAM_KERNEL_ROUTE[ROW];
    return (row.paths & PathBit(PATH)) != 0 && (BUILT_IN || row.anyModulus);
}

// Whether row `ROW` holds a run of `count` bytes on a processor with `units`.
template <std::size_t ROW>
constexpr bool RowHolds(int32_t count, int32_t units) {
    constexpr KeystreamKernelRow row = KEYSTREAM_KERNEL_ROUTE[ROW];
    return count >= row.lengthMin && count <= row.lengthMax && (units & row.needs) == row.needs;
}

// Hands the run to `KERNEL` on `PATH`; false where the kernel hands it on. Under a run-time
// modulus the scalar kernel is the plain code of reference.h, which the caller runs: it holds
// where in the key its bytes start.
template <KeystreamKernel KERNEL, KeystreamPath PATH, class Modulus>
KEYSTREAM_INLINE bool OfferKernel(const KeystreamRun& run, int32_t count, int32_t units,
                                  Modulus modulus) {
    constexpr bool BUILT_IN = std::is_same_v<Modulus, BuiltInModulus>;
    if constexpr (KERNEL == KEYSTREAM_KERNEL_SCALAR) {
        if constexpr (BUILT_IN) ApplyScalar(run, count);
        return BUILT_IN;
    } else if constexpr (KERNEL == KEYSTREAM_KERNEL_SHORT) {
        return ApplyShortRun(run, count, units);
    } else if constexpr (KERNEL == KEYSTREAM_KERNEL_PAIR) {
        return ApplyPairRun(run, count, units);
    } else if constexpr (KERNEL == KEYSTREAM_KERNEL_WIDE_PAIR) {
        return ApplyWidePairRun(run, count);
    } else if constexpr (KERNEL == KEYSTREAM_KERNEL_CLOSED_FORM) {
        return ApplyClosedForm(run, count, VectorPathOf(PATH, units));
    } else if constexpr (KERNEL == KEYSTREAM_KERNEL_TABLE) {
        return ApplyBlocks(run, count, VectorPathOf(PATH, units), true);
    } else if constexpr (BUILT_IN) {
        return ApplyBlocks(run, count, VectorPathOf(PATH, units), false);
    } else {
        return ApplyBlocksModulo(run, count, VectorPathOf(PATH, units), modulus);
    }
}

// Offers the run to row `ROW`; false where the row does not hold it or its kernel hands it on.
template <KeystreamPath PATH, std::size_t ROW, class Modulus>
KEYSTREAM_INLINE bool OfferRow(const KeystreamRun& run, int32_t count, int32_t units,
                               Modulus modulus) {
    if constexpr (!RowServes<PATH, ROW, std::is_same_v<Modulus, BuiltInModulus>>()) {
        return false;
    } else {
        return RowHolds<ROW>(count, units) &&
               OfferKernel<KEYSTREAM_KERNEL_ROUTE[ROW].kernel, PATH>(run, count, units, modulus);
    }
}

template <KeystreamPath PATH, class Modulus, std::size_t... ROW>
KEYSTREAM_INLINE bool OfferRows(const KeystreamRun& run, int32_t count, int32_t units,
                                Modulus modulus, std::index_sequence<ROW...>) {
    return (OfferRow<PATH, ROW>(run, count, units, modulus) || ...);
}

// The first `count` bytes of `run` (at least 1) on `path`, on a processor with `units` (which has
// `path`'s unit), under `modulus`. False where the run is left to the plain code (a run-time
// modulus that no vector kernel takes), which the caller then runs.
template <class Modulus>
KEYSTREAM_INLINE bool RunRoute(const KeystreamRun& run, int32_t count, KeystreamPath path,
                               int32_t units, Modulus modulus) {
    constexpr auto ROWS = std::make_index_sequence<KERNEL_ROUTE_ROWS>{};
    switch (path) {
        case KEYSTREAM_SSE2:
            return OfferRows<KEYSTREAM_SSE2>(run, count, units, modulus, ROWS);
        case KEYSTREAM_AVX2:
            return OfferRows<KEYSTREAM_AVX2>(run, count, units, modulus, ROWS);
        case KEYSTREAM_AVX512:
            return OfferRows<KEYSTREAM_AVX512>(run, count, units, modulus, ROWS);
        default:
            return OfferRows<KEYSTREAM_SCALAR>(run, count, units, modulus, ROWS);
    }
}

template <class Modulus>
struct OfferOnPath {
    const KeystreamRun& run;
    int32_t count;
    int32_t units;
    Modulus modulus;

    template <class Path>
    KEYSTREAM_INLINE bool operator()(Path) const {
        return OfferRows<Path::value>(run, count, units, modulus,
                                      std::make_index_sequence<KERNEL_ROUTE_ROWS>{});
    }
};

// The first `count` bytes of `run` (at least 1) on the path of their length, PathFor(count,
// units), as RunRoute takes them there.
template <class Modulus>
KEYSTREAM_INLINE bool RunRouteOfLength(const KeystreamRun& run, int32_t count, int32_t units,
                                       Modulus modulus) {
    return VisitPathOf(count, units, OfferOnPath<Modulus>{run, count, units, modulus});
}
