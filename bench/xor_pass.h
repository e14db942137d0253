// The bound for an in-place transform of a buffer: each byte read and written once, an XOR with
// one constant, through AVX2 where the processor has it. The transform's figures for long runs
// are set against it, in both benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
#define BENCH_XOR_X86 1
#endif

namespace bench {

#if defined(BENCH_XOR_X86)
__attribute__((target("avx2"))) inline void XorAvx2(unsigned char* data, std::size_t size) {
    const __m256i mask = _mm256_set1_epi8(0x5A);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(data + i);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), mask));
    }
    for (; i < size; ++i) data[i] ^= 0x5A;
}
#endif

inline void XorPass(unsigned char* data, std::size_t size) {
#if defined(BENCH_XOR_X86)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        XorAvx2(data, size);
        return;
    }
#endif
    for (std::size_t i = 0; i < size; ++i) data[i] ^= 0x5A;
}

inline void BM_XorPass(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        XorPass(data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace bench
