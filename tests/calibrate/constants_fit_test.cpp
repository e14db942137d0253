// A constants file fitted to several keys must reproduce every sample, and the keys it calls
// certain must be read right under the true constants, for any constants the other
// installation may have had.
#include "calibrate/constants_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "calibration_test_support.h"
#include "transform/keystream/run_time_constants.h"

namespace {

bool WeightClaimed(const ConstantsFit& fit, int32_t weight) {
    for (const WeightRange& range : fit.certainWeights) {
        if (range.low <= weight && weight <= range.high) return true;
    }
    return false;
}

// A key of the given weight, or an empty string when the random start cannot reach it.
std::string KeyOfWeight(std::mt19937_64& rng, int32_t weight) {
    std::string key = RandomText(rng, 3 + rng() % 6, true);
    int32_t gap = weight - RawKeyWeight(key);
    for (size_t i = 0; i < key.size() && gap != 0; ++i) {
        const int32_t byte = static_cast<unsigned char>(key[i]);
        const int32_t to = std::clamp(byte + gap, 32, 126);
        key[i] = static_cast<char>(to);
        gap -= to - byte;
    }
    return gap == 0 ? key : std::string();
}

struct Tally {
    int trials = 0;
    int fitted = 0;
    int settled = 0;
    int claimsChecked = 0;
    int64_t certainWeights = 0;
};

struct Draw {
    KeystreamConstants constants;
    size_t keyCount;
    int64_t sampleMost;
};

void CheckFit(std::mt19937_64& rng, const Draw& draw, Tally* tally) {
    const KeystreamConstants& truth = draw.constants;
    std::vector<std::string> keys;
    std::vector<std::vector<CalibrationSample>> samples;
    for (size_t k = 0; k < draw.keyCount; ++k) {
        keys.push_back(RandomText(rng, 3 + rng() % 14, rng() % 3 != 0));
        samples.emplace_back();
        const std::string text = RandomText(
            rng, static_cast<size_t>(std::max<int64_t>(64, Spread(rng, draw.sampleMost))), true);
        samples.back().push_back({text, Encrypt(truth, keys.back(), text)});
    }
    const std::string where = "floor " + std::to_string(truth.weightFloor) + " divisor " +
                              std::to_string(truth.seedDivisor) + " modulus " +
                              std::to_string(truth.streamModulus);
    const JointCalibration joint = CalibrateKeys(keys, samples);
    ++tally->trials;
    if (!ModulusSettled(joint.modulus)) return;
    const ConstantsFit fit = FitConstants(keys, samples, joint);
    // The true constants are among those searched: only a search cut short may find none.
    if (fit.problem.find("too many") == std::string::npos) {
        ASSERT_TRUE(fit.found) << where << ": " << fit.problem;
    }
    if (!fit.found) return;
    ++tally->fitted;
    ASSERT_EQ(KeystreamConstantsProblem(fit.constants), nullptr) << where;
    for (size_t k = 0; k < keys.size(); ++k) {
        bool ownRule = false;
        bool reproduced = false;
        for (size_t n = 0; n < fit.ownRuleKeys.size(); ++n) {
            if (fit.ownRuleKeys[n] == k) {
                ownRule = true;
                reproduced = fit.ownRuleReproduced[n];
            }
        }
        if (ownRule && !reproduced) continue;
        for (const CalibrationSample& sample : samples[k]) {
            ASSERT_EQ(Encrypt(fit.constants, keys[k], sample.encrypted), sample.plain)
                << where << ": fitted floor " << fit.constants.weightFloor << " divisor "
                << fit.constants.seedDivisor << " does not reproduce key " << k;
        }
    }
    if (!fit.settled) {
        ASSERT_TRUE(fit.certainWeights.empty());
        return;
    }
    ++tally->settled;
    tally->certainWeights += fit.certainWeightCount;
    // Fresh keys, and keys aimed at the weights claimed, read under the fitted constants as
    // the truth wrote them.
    for (int n = 0; n < 40; ++n) {
        std::string key = RandomText(rng, 3 + rng() % 30, rng() % 2 == 0);
        if (n % 2 == 1 && !fit.certainWeights.empty()) {
            const WeightRange& range =
                fit.certainWeights[static_cast<size_t>(rng() % fit.certainWeights.size())];
            const auto span = static_cast<uint64_t>(int64_t{range.high} - range.low + 1);
            const std::string aimed = KeyOfWeight(
                rng, static_cast<int32_t>(range.low + static_cast<int64_t>(rng() % span)));
            if (!aimed.empty()) key = aimed;
        }
        if (!WeightClaimed(fit, RawKeyWeight(key))) continue;
        ++tally->claimsChecked;
        const int64_t want = SeedRestWith(truth, key.c_str());
        const int64_t got = SeedRestWith(fit.constants, key.c_str());
        if (truth.streamModulus % 256 == 0) {
            ASSERT_EQ(want & 255, got & 255) << where << " key weight " << RawKeyWeight(key);
        } else {
            ASSERT_EQ(want, got) << where << " key weight " << RawKeyWeight(key);
        }
        const std::string text = RandomText(rng, 1 + rng() % 3000, false);
        ASSERT_EQ(Encrypt(fit.constants, key, Encrypt(truth, key, text)), text)
            << where << " key weight " << RawKeyWeight(key);
    }
}

void Report(const char* name, const Tally& tally) {
    std::printf(
        "%s: %d trials, %d fitted, %d settled, %lld certain weights on average, %d "
        "claims checked\n",
        name, tally.trials, tally.fitted, tally.settled,
        static_cast<long long>(tally.settled == 0 ? 0 : tally.certainWeights / tally.settled),
        tally.claimsChecked);
}

TEST(ConstantsFit, ReproducesEverySampleAndClaimsNothingFalseAcrossTheRanges) {
    std::mt19937_64 rng(202612141);
    Tally tally;
    for (int trial = 0; trial < 120 / TRIAL_DIVISOR; ++trial) {
        Draw draw{};
        draw.constants.weightFloor = static_cast<int32_t>(Spread(rng, WEIGHT_FLOOR_MAX));
        draw.constants.seedDivisor = static_cast<int32_t>(Spread(rng, INT32_MAX));
        draw.constants.streamModulus = static_cast<int32_t>(Spread(rng, 1 << 20));
        draw.keyCount = static_cast<size_t>(2 + rng() % 5);
        draw.sampleMost = 4096;
        CheckFit(rng, draw, &tally);
        if (HasFatalFailure()) return;
    }
    Report("whole ranges", tally);
}

// Constants like this build's own: large floor, divisor 1, a modulus below 2^15. Here many
// keys are settled, so the claims are tested hardest.
TEST(ConstantsFit, ReproducesEverySampleAndClaimsNothingFalseNearTheDefaults) {
    std::mt19937_64 rng(1214);
    Tally tally;
    for (int trial = 0; trial < 60 / TRIAL_DIVISOR; ++trial) {
        Draw draw{};
        draw.constants.weightFloor = static_cast<int32_t>(1 << (10 + rng() % 12));
        draw.constants.seedDivisor = static_cast<int32_t>(1 + (rng() % 3 == 0 ? rng() % 8 : 0));
        draw.constants.streamModulus =
            static_cast<int32_t>(rng() % 4 == 0 ? 256 * (1 + rng() % 64) : 1 + rng() % 32768);
        draw.keyCount = trial % 2 == 0 ? 4 : 16;
        draw.sampleMost = 2048;
        CheckFit(rng, draw, &tally);
        if (HasFatalFailure()) return;
    }
    Report("near the defaults", tally);
}

// The edges where the arithmetic changes: modulus 1, divisor 1 and above every weight, floor 1
// and 2^30, keys whose weight doubles to 0.
TEST(ConstantsFit, EdgesOfTheConstants) {
    const KeystreamConstants edges[] = {
        {1, 1, 1},
        {1, 1, 32749},
        {WEIGHT_FLOOR_MAX, 1, 32749},
        {65536, INT32_MAX, 32749},
        {65536, 1, 512},
        {1, 7, 255},
        {WEIGHT_FLOOR_MAX, 1 << 20, 1000},
        {3, 2, 256},
    };
    std::mt19937_64 rng(77);
    for (const KeystreamConstants& constants : edges) {
        Tally tally;
        // Every edge at least once, in slow builds too.
        for (int trial = 0; trial < (TRIAL_DIVISOR > 1 ? 1 : 3); ++trial) {
            Draw draw{constants, 4, 2048};
            CheckFit(rng, draw, &tally);
            if (HasFatalFailure()) return;
        }
    }
    // A modulus of 1 gives every key one keystream: every weight is certain but those doubling
    // to 0 (0 and minus powers of two down to -8192: 15 of them).
    {
        std::vector<std::string> keys = {"one key", "two keys"};
        std::vector<std::vector<CalibrationSample>> samples;
        for (const std::string& key : keys) {
            const std::string text = RandomText(rng, 300, true);
            samples.push_back({{text, Encrypt({77, 5, 1}, key, text)}});
        }
        const JointCalibration joint = CalibrateKeys(keys, samples);
        ASSERT_TRUE(ModulusSettled(joint.modulus));
        const ConstantsFit fit = FitConstants(keys, samples, joint);
        ASSERT_TRUE(fit.found && fit.settled) << fit.problem << fit.unsettledReason;
        EXPECT_EQ(fit.certainWeightCount, int64_t{KEY_WEIGHT_MAX} - KEY_WEIGHT_MIN + 1 - 15);
    }
    // Keys of bytes 128 and above whose weight is minus a power of two, among ordinary ones.
    const KeystreamConstants constants{4096, 3, 4093};
    std::vector<std::string> keys = {"first key", "another one", "\x80\x80\xfc"};
    ASSERT_EQ(RawKeyWeight(keys[2]), -256);
    std::vector<std::vector<CalibrationSample>> samples;
    for (const std::string& key : keys) {
        const std::string text = RandomText(rng, 700, true);
        samples.push_back({{text, Encrypt(constants, key, text)}});
    }
    const JointCalibration joint = CalibrateKeys(keys, samples);
    ASSERT_TRUE(ModulusSettled(joint.modulus));
    const ConstantsFit fit = FitConstants(keys, samples, joint);
    ASSERT_TRUE(fit.found) << fit.problem;
    ASSERT_EQ(fit.ownRuleKeys.size(), 1u);
    EXPECT_EQ(fit.ownRuleKeys[0], 2u);
    EXPECT_FALSE(WeightClaimed(fit, RawKeyWeight(keys[2])));
}

}  // namespace
