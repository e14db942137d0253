// Calibration is only useful if it never overstates: the true modulus always lies inside what
// it reports, and a value it calls certain always decrypts to the true text.
#include "tools/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transform/keystream_constants.h"

namespace {

struct Installation {
    KeystreamConstants constants;
};

std::string Encrypt(const KeystreamConstants& constants, const std::string& key, std::string text) {
    CryptBufferWith(constants, key.c_str(), reinterpret_cast<unsigned char*>(text.data()),
                    static_cast<int32_t>(text.size()));
    return text;
}

std::string Decrypt(const KeyProfile& profile, const std::string& key, std::string data) {
    ApplySeededKeystream(reinterpret_cast<unsigned char*>(data.data()), key.c_str(),
                         static_cast<int32_t>(data.size()), profile.modulus, profile.seed - 1);
    return data;
}

std::string RandomText(std::mt19937_64& rng, size_t length, bool printable) {
    std::string text(length, 'x');
    for (char& c : text) {
        c = printable ? static_cast<char>(32 + rng() % 95) : static_cast<char>(1 + rng() % 255);
    }
    return text;
}

// Log-uniform over 1..most, with the ends and their neighbours drawn now and then.
int64_t Spread(std::mt19937_64& rng, int64_t most) {
    switch (rng() % 16) {
        case 0:
            return 1;
        case 1:
            return most;
        default: {
            const double bits = std::uniform_real_distribution<double>(
                0.0, std::log2(static_cast<double>(most)))(rng);
            return std::clamp<int64_t>(static_cast<int64_t>(std::exp2(bits)), 1, most);
        }
    }
}

bool ModulusInside(const KeyCalibration& found, int64_t modulus) {
    if (modulus > found.examinedUpTo) return true;
    switch (found.finding) {
        case MODULUS_EXACT:
            return found.modulus == modulus;
        case MODULUS_MULTIPLE_OF_256:
            return modulus % 256 == 0;
        case MODULUS_CANDIDATES:
            return std::find(found.candidates.begin(), found.candidates.end(), modulus) !=
                       found.candidates.end() ||
                   (found.candidatesIncludeMultiplesOf256 && modulus % 256 == 0);
        case MODULUS_ABOVE:
        case MODULUS_UNKNOWN:
            return modulus > found.low && modulus <= found.high;
        case MODULUS_INCONSISTENT:
            return false;
    }
    return false;
}

struct Tally {
    int trials = 0;
    int exact = 0;
    int certainClaims = 0;
};

// Calibrates from `samples` texts under `key` and checks every claim against the truth.
void CheckOne(std::mt19937_64& rng, const KeystreamConstants& constants, const std::string& key,
              const std::vector<std::string>& texts, Tally* tally) {
    std::vector<CalibrationSample> samples;
    for (const std::string& text : texts) samples.push_back({text, Encrypt(constants, key, text)});
    const KeyCalibration found = CalibrateKey(key, samples);
    const std::string where = "floor " + std::to_string(constants.weightFloor) + " divisor " +
                              std::to_string(constants.seedDivisor) + " modulus " +
                              std::to_string(constants.streamModulus) + " sample length " +
                              std::to_string(texts.front().size());
    ASSERT_TRUE(found.problem.empty()) << where << ": " << found.problem;
    ASSERT_TRUE(ModulusInside(found, constants.streamModulus))
        << where << ": finding " << found.finding << " modulus " << found.modulus << " low "
        << found.low << " high " << found.high;
    ++tally->trials;
    if (found.finding == MODULUS_EXACT) ++tally->exact;
    ASSERT_TRUE(found.profile.found) << where;
    // Every sample itself reads back through the profile.
    for (const CalibrationSample& sample : samples) {
        ASSERT_EQ(Decrypt(found.profile, key, sample.encrypted), sample.plain) << where;
    }
    // Values of other lengths, as far as the profile claims certainty.
    const int64_t certain = found.profile.certainLength < 0 ? 6000 : found.profile.certainLength;
    std::vector<int64_t> lengths = {certain, certain / 2, 1, 2, 3};
    for (int n = 0; n < 6; ++n) lengths.push_back(1 + static_cast<int64_t>(rng() % 6000));
    for (int64_t length : lengths) {
        if (length < 1 || length > certain || length > 6000) continue;
        const std::string text = RandomText(rng, static_cast<size_t>(length), false);
        ++tally->certainClaims;
        ASSERT_EQ(Decrypt(found.profile, key, Encrypt(constants, key, text)), text)
            << where << ": claimed certain up to " << found.profile.certainLength
            << " bytes, wrong at " << length << " (profile modulus " << found.profile.modulus
            << " seed " << found.profile.seed << ")";
    }
}

TEST(CalibrationProperties, TrueConstantsAlwaysInsideAndNoFalseCertainty) {
    std::mt19937_64 rng(20261214);
    Tally tally;
    for (int trial = 0; trial < 200; ++trial) {
        KeystreamConstants constants{};
        constants.weightFloor = static_cast<int32_t>(Spread(rng, WEIGHT_FLOOR_MOST));
        constants.seedDivisor = static_cast<int32_t>(Spread(rng, INT32_MAX));
        constants.streamModulus = static_cast<int32_t>(Spread(rng, INT32_MAX));
        const std::string key = RandomText(rng, 3 + rng() % 20, rng() % 2 == 0);
        const size_t length = static_cast<size_t>(Spread(rng, 4096));
        std::vector<std::string> texts = {RandomText(rng, length, rng() % 2 == 0)};
        if (rng() % 4 == 0) texts.push_back(RandomText(rng, 1 + rng() % 2048, true));
        CheckOne(rng, constants, key, texts, &tally);
        if (HasFatalFailure()) return;
    }
    RecordProperty("exact", tally.exact);
    RecordProperty("certainClaims", tally.certainClaims);
    std::printf("%d trials, %d exact moduli, %d certain decryptions checked\n", tally.trials,
                tally.exact, tally.certainClaims);
}

}  // namespace
