// Time to calibrate from one known value: text of the given length under one key, written
// with this build's constants, with a large modulus that needs the wrap search, and with a
// modulus so close to 2^31 that the transform's sums overflow in the longer values. And the
// time to fit WEIGHT_FLOOR and SEED_DIVISOR to the seeds of several keys (calibration itself
// done beforehand), with the account of the weights the fit settles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "calibrate/constants_fit.h"
#include "transform/keystream/run_time_constants.h"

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
void OverflowingModulus(benchmark::State& state) {
    Calibrate(state, KeystreamConstants{4096, 3, 2147400000});
}

// A clear text given as its own encryption, which nothing reproduces.
void Unreproducible(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    std::string text(length, 'x');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(32 + (i * 7919 + 13) % 95);
    const std::vector<CalibrationSample> samples = {{text, text}};
    for (auto _ : state) {
        KeyCalibration found = CalibrateKey("Application key 7", samples);
        benchmark::DoNotOptimize(found.finding);
    }
}

// Keys of 8 to 23 printable bytes with one 1 KiB value each.
void Fit(benchmark::State& state, KeystreamConstants constants) {
    const auto keyCount = static_cast<size_t>(state.range(0));
    std::vector<std::string> keys;
    std::vector<std::vector<CalibrationSample>> samples;
    for (size_t k = 0; k < keyCount; ++k) {
        std::string key = "Field key " + std::to_string(k * 7919);
        key.append(k % 16, static_cast<char>('a' + k % 26));
        std::string text(1024, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(32 + (i * 7919 + k * 31) % 95);
        std::string encrypted = text;
        CryptBufferWith(constants, key.c_str(), reinterpret_cast<unsigned char*>(encrypted.data()),
                        static_cast<int32_t>(encrypted.size()));
        keys.push_back(key);
        samples.push_back({{text, encrypted}});
    }
    const JointCalibration joint = CalibrateKeys(keys, samples);
    for (auto _ : state) {
        ConstantsFit fit = FitConstants(keys, samples, joint);
        benchmark::DoNotOptimize(fit.certainWeightCount);
    }
}

void FitBuiltIn(benchmark::State& state) {
    Fit(state, BuiltInKeystreamConstants());
}
void FitOther(benchmark::State& state) {
    Fit(state, KeystreamConstants{4096, 3, 4093});
}

BENCHMARK(FitBuiltIn)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(FitOther)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BuiltIn)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeModulus)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(OverflowingModulus)
    ->Arg(65536)
    ->Arg(92681)
    ->Arg(150000)
    ->Arg(250000)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Unreproducible)
    ->Arg(15)
    ->Arg(5000)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
