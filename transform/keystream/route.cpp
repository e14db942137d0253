// The route as tests see it: where a run of a given length goes, from the same tables and the
// same test of each row that the entry points run.
#include "transform/keystream/route.h"

namespace {

template <KeystreamPath PATH, bool BUILT_IN, std::size_t... ROW>
KeystreamKernel FirstKernel(int32_t count, int32_t units, std::index_sequence<ROW...>) {
    KeystreamKernel kernel = KEYSTREAM_KERNEL_SCALAR;
    (void)((RowServes<PATH, ROW, BUILT_IN>() && RowHolds<ROW>(count, units) &&
            (kernel = KEYSTREAM_KERNEL_ROUTE[ROW].kernel, true)) ||
           ...);
    return kernel;
}

template <bool BUILT_IN>
KeystreamKernel FirstKernelOn(int32_t count, KeystreamPath path, int32_t units) {
    constexpr auto ROWS = std::make_index_sequence<KERNEL_ROUTE_ROWS>{};
    switch (path) {
        case KEYSTREAM_SSE2:
            return FirstKernel<KEYSTREAM_SSE2, BUILT_IN>(count, units, ROWS);
        case KEYSTREAM_AVX2:
            return FirstKernel<KEYSTREAM_AVX2, BUILT_IN>(count, units, ROWS);
        case KEYSTREAM_AVX512:
            return FirstKernel<KEYSTREAM_AVX512, BUILT_IN>(count, units, ROWS);
        default:
            return FirstKernel<KEYSTREAM_SCALAR, BUILT_IN>(count, units, ROWS);
    }
}

}  // namespace

KeystreamKernel KeystreamKernelFor(int32_t count, KeystreamPath path, KeystreamPath widest,
                                   bool builtInModulus) {
    return builtInModulus ? FirstKernelOn<true>(count, path, UnitsUpTo(widest))
                          : FirstKernelOn<false>(count, path, UnitsUpTo(widest));
}

KeystreamRoute KeystreamRouteFor(int32_t count, KeystreamPath widest) {
    const KeystreamPath path = PathFor(count, UnitsUpTo(widest));
    return KeystreamRoute{path, KeystreamKernelFor(count, path, widest, true)};
}
