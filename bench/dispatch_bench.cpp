// Whole calls through DispatchAPI, as a host makes them: a host that answers every service
// request by doing nothing, values in blocks of the library's handle table. FLOOR (a function
// that only hands its argument back) is the least a call can cost; ENCRYPT is set against it
// at host-sized values and keys, and against an in-place XOR pass over the same bytes (the
// bound for an in-place transform: each byte read and written once) at large ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/reference_host.h"
#include "xor_pass.h"

namespace {

using bench::BM_XorPass;

void HC_FASTCALL AnswerNothing(ServiceRequest* /*block*/) {}

constexpr uint16_t HANDLE_CAPACITY = 24;

// One library loaded and initialised on the calling thread, with a handle table of its own.
struct BenchHost {
    HostLibrary library;
    std::vector<uint32_t> handleMemory = std::vector<uint32_t>(1 + HANDLE_CAPACITY, 0);
    std::vector<uint32_t> slotMemory = std::vector<uint32_t>(4, 0);
    const FunctionTable* functions = nullptr;

    explicit BenchHost(const std::string& path) {
        std::string error;
        if (!OpenHostLibrary(&library, path, &error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
        auto* handles = reinterpret_cast<HandleTable*>(handleMemory.data());
        handles->hint = 1;
        handles->capacity = HANDLE_CAPACITY;
        auto* slots = reinterpret_cast<SlotTable*>(slotMemory.data());
        slots->hint = 1;
        slots->capacity = 1;
        ApiRequest init{};
        init.code = DISPATCH_INIT;
        init.fn = AddressOf(reinterpret_cast<const void*>(&AnswerNothing));
        init.arg0 = AddressOf(handles);
        init.arg1 = AddressOf(slots);
        library.dispatch(&init);
        functions = PointerAt<const FunctionTable>(init.arg0);
    }
    ~BenchHost() { CloseHostLibrary(&library); }

    uint32_t Handler(const char* name) const {
        for (uint16_t i = 0; i < functions->count; ++i) {
            if (std::strcmp(functions->rows[i].name, name) == 0) {
                return AddressOf(reinterpret_cast<const void*>(functions->rows[i].handler));
            }
        }
        std::fprintf(stderr, "no function %s\n", name);
        std::exit(1);
    }

    // A character value of letters, in a block of its own; the same one for every run of a
    // benchmark (the runner calls each benchmark several times). The letters are Latin, or the
    // Cyrillic lower case of Windows-1251, whose bytes sum negative.
    HostValue Character(uint32_t length, unsigned char seed, bool cyrillic = false) {
        const uint64_t name = uint64_t{length} << 9 | uint64_t{cyrillic} << 8 | seed;
        for (const auto& [known, value] : values) {
            if (known == name) return value;
        }
        ApiRequest r{};
        r.code = DISPATCH_ALLOC_HANDLE;
        r.arg0 = length;
        r.arg1 = 1;
        library.dispatch(&r);
        const uint32_t handle = r.arg0;
        r = ApiRequest{};
        r.code = DISPATCH_HANDLE_ADDRESS;
        r.arg0 = handle;
        library.dispatch(&r);
        auto* data = PointerAt<unsigned char>(r.arg0);
        if (handle == 0 || data == nullptr) {
            std::fprintf(stderr, "no block of %u bytes\n", length);
            std::exit(1);
        }
        uint32_t x = seed;
        for (uint32_t i = 0; i < length; ++i) {
            x = x * 1664525u + 1013904223u;
            data[i] =
                static_cast<unsigned char>(cyrillic ? 0xE0 + (x >> 24) % 32 : 'a' + (x >> 24) % 26);
        }
        HostValue value{};
        value.type = TYPE_CHARACTER;
        value.length = length;
        value.handle = handle;
        values.emplace_back(name, value);
        return value;
    }

    std::vector<std::pair<uint64_t, HostValue>> values;
};

std::string BenchLibraryPath() {
    if (const char* path = std::getenv("HOSTCRYPT_BENCH_LIBRARY")) return path;
    return HOSTCRYPT_BENCH_LIBRARY_PATH;
}

BenchHost& Host() {
    static BenchHost host(BenchLibraryPath());
    return host;
}

void CallLoop(benchmark::State& state, const char* name, const HostValue& first,
              const HostValue& second) {
    BenchHost& host = Host();
    ApiRequest request{};
    const uint32_t handler = host.Handler(name);
    for (auto _ : state) {
        request.code = DISPATCH_CALL;
        request.fn = handler;
        request.params.slot[0] = first;
        request.params.slot[1] = second;
        host.library.dispatch(&request);
        benchmark::ClobberMemory();
    }
}

void BM_Floor(benchmark::State& state) {
    const HostValue value = Host().Character(8, 1);
    CallLoop(state, "FLOOR", value, HostValue{});
}

// Arguments: value length, key length.
void BM_Encrypt(benchmark::State& state) {
    const auto length = static_cast<uint32_t>(state.range(0));
    const HostValue value = Host().Character(length, 2);
    const HostValue key = Host().Character(static_cast<uint32_t>(state.range(1)), 3);
    CallLoop(state, "ENCRYPT", value, key);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A host's key in the Cyrillic of Windows-1251, of the given length, on values of 8 and 40
// bytes. Its sum is negative, which the weight's doubling has to turn.
void BM_EncryptCyrillicKey(benchmark::State& state) {
    const auto length = static_cast<uint32_t>(state.range(0));
    const HostValue value = Host().Character(length, 2);
    const HostValue key = Host().Character(static_cast<uint32_t>(state.range(1)), 3, true);
    CallLoop(state, "ENCRYPT", value, key);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Floor);
BENCHMARK(BM_Encrypt)
    ->Args({8, 8})
    ->Args({16, 8})
    ->Args({40, 8})
    ->Args({64, 8})
    ->Args({255, 8})
    ->Args({256, 8})
    ->Args({512, 8})
    ->Args({1024, 8})
    ->Args({8, 1024})
    ->Args({4096, 8})
    ->Args({16 << 20, 8});
BENCHMARK(BM_EncryptCyrillicKey)->Args({8, 8})->Args({40, 8})->Args({8, 12});
BENCHMARK(BM_XorPass)->Arg(4096)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
