// Throughput of the transform at the sizes a host sends (16 to 64 bytes), a page, and large
// runs in and beyond the caches, side by side with the literal reference, with memcpy and with
// an in-place XOR pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/reference.h"
#include "transform/keystream/run_time_constants.h"
#include "xor_pass.h"

namespace {

using bench::BM_XorPass;

constexpr const char* KEY = "a benchmark key";

std::vector<unsigned char> Buffer(int64_t size) {
    std::vector<unsigned char> data(static_cast<std::size_t>(size));
    uint32_t x = 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24 | 1);
    }
    return data;
}

// Powers of two, and host-sized values that end in a partial block (40, 1000).
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {8, 16, 32, 40, 64, 128, 256, 512, 1000, 1024, 2048, 4 << 10, 16 << 10,
                         64 << 10, 256 << 10, 1 << 20, 16 << 20}) {
        b->Arg(size);
    }
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<unsigned char> from = Buffer(state.range(0));
    std::vector<unsigned char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Reference(benchmark::State& state) {
    std::vector<unsigned char> data = Buffer(state.range(0));
    for (auto _ : state) {
        ReferenceCryptBuffer(KEY, data.data(), static_cast<int32_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CryptBuffer(benchmark::State& state) {
    std::vector<unsigned char> data = Buffer(state.range(0));
    for (auto _ : state) {
        CryptBuffer(KEY, data.data(), static_cast<int32_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    const KeystreamPath path = KeystreamPathFor(static_cast<int32_t>(data.size()));
    state.SetLabel(path == KEYSTREAM_AVX512 ? "avx512"
                   : path == KEYSTREAM_AVX2 ? "avx2"
                   : path == KEYSTREAM_SSE2 ? "sse2"
                                            : "scalar");
}

// Host-sized values under keys of other lengths: a run longer than its key reads the key
// repeated, which the vector paths build first, so the key's length is part of the call's cost.
void BM_CryptBufferKeyLength(benchmark::State& state) {
    std::vector<unsigned char> data = Buffer(state.range(0));
    std::vector<unsigned char> keyBytes = Buffer(state.range(1));
    keyBytes.push_back(0);
    const auto* key = reinterpret_cast<const char*>(keyBytes.data());
    for (auto _ : state) {
        CryptBuffer(key, data.data(), static_cast<int32_t>(data.size()));
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One path named, at every length (the entry points keep short runs on narrower paths, route.h).
void BM_Path(benchmark::State& state, KeystreamPath path) {
    if (!KeystreamPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    std::vector<unsigned char> data = Buffer(state.range(0));
    const auto n = static_cast<int32_t>(data.size());
    for (auto _ : state) {
        ApplyKeystreamPart(path, data.data(), KEY, n, n);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Data from another installation: constants given at run time (a modulus the vector lanes hold,
// and one they do not), through the path they choose and through the plain code.
void BM_RunTimeConstants(benchmark::State& state, int32_t modulus, bool plain) {
    std::vector<unsigned char> data = Buffer(state.range(0));
    const auto n = static_cast<int32_t>(data.size());
    const KeystreamConstants constants{4096, 3, modulus};
    const int32_t rest = SeedRestWith(constants, KEY);
    for (auto _ : state) {
        if (plain) {
            ApplySeededKeystreamWindowPart(KEYSTREAM_SCALAR, data.data(), KEY, n, 0, n, modulus,
                                           rest);
        } else {
            CryptBufferWith(constants, KEY, data.data(), n);
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A host's key as the library measures it on every call: in the host's block, which holds the
// key's bytes and no terminating zero, so that every byte up to the capacity is read.
void BM_MeasureKey(benchmark::State& state) {
    const std::vector<unsigned char> key = Buffer(state.range(0));
    const auto capacity = static_cast<int32_t>(key.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeasureKey(key.data(), capacity));
    }
}

BENCHMARK(BM_MeasureKey)
    ->DenseRange(3, 8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(20)
    ->Arg(24)
    ->Arg(31)
    ->Arg(32)
    ->Arg(64)
    ->Arg(1024);

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_XorPass)->Apply(Sizes);
BENCHMARK(BM_Reference)->Apply(Sizes);
BENCHMARK(BM_CryptBuffer)->Apply(Sizes);
BENCHMARK(BM_CryptBufferKeyLength)->ArgsProduct({{32, 64, 128, 256, 1024}, {8, 24, 40}});
BENCHMARK_CAPTURE(BM_Path, scalar, KEYSTREAM_SCALAR)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Path, sse2, KEYSTREAM_SSE2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Path, avx2, KEYSTREAM_AVX2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Path, avx512, KEYSTREAM_AVX512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_RunTimeConstants, m32719, 32719, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_RunTimeConstants, m32719_plain, 32719, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_RunTimeConstants, m4096, 4096, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_RunTimeConstants, m65521, 65521, false)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
