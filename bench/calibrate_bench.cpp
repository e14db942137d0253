// Time to calibrate from one known value: text of the given length under one key, written
// with this build's constants and with a large modulus that needs the wrap search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/calibration.h"
#include "transform/keystream_constants.h"

namespace {

void Calibrate(benchmark::State& state, KeystreamConstants constants) {
    const auto length = static_cast<size_t>(state.range(0));
    std::string text(length, 'x');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(32 + (i * 7919 + 13) % 95);
    const std::string key = "Application key 7";
    std::string encrypted = text;
    CryptBufferWith(constants, key.c_str(), reinterpret_cast<unsigned char*>(encrypted.data()),
                    static_cast<int32_t>(length));
    const std::vector<CalibrationSample> samples = {{text, encrypted}};
    for (auto _ : state) {
        KeyCalibration found = CalibrateKey(key, samples);
        benchmark::DoNotOptimize(found.profile.seed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BuiltIn(benchmark::State& state) {
    Calibrate(state, BuiltInKeystreamConstants());
}
void LargeModulus(benchmark::State& state) {
    Calibrate(state, KeystreamConstants{1 << 20, 3, 16777213});
}

BENCHMARK(BuiltIn)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeModulus)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
