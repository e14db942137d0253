// Calibration is only useful if it never overstates: the true modulus always lies inside what
// it reports, and a value it calls certain always decrypts to the true text.
#include "calibrate/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "calibration_test_support.h"
#include "transform/keystream/run_time_constants.h"

namespace {

// Checks calibration against constants that the test itself chose: it encrypts random texts under
// them, calibrates from the plain and encrypted pairs, and compares the answer with the truth. For
// a single key that path is CheckOne, which tests the reported modulus with ModulusInside and then
// decrypts both the samples and fresh texts through the returned profile. The test with several
// keys takes the same steps through CalibrateKeys, where the keys share one set of constants. A
// table of edge cases adds how precise the finding must be, and the remaining tests cover rejected
// samples, a wrong key, extra samples and the length formula. Random draws come from generators
// with fixed seeds, and one generator runs through a whole test, so adding or removing a draw
// changes the cases after it.
std::string Decrypt(const KeyProfile& profile, const std::string& key, std::string data) {
    // The keystream is applied in place to the by-value copy, so the caller's data stays as it
    // was. The profile's seed is one higher than the number this call takes, hence the minus 1.
    // The key is passed as a C string and ends at its first zero byte, which RandomText never
    // draws.
    ApplySeededKeystream(reinterpret_cast<unsigned char*>(data.data()), key.c_str(),
                         static_cast<int32_t>(data.size()), profile.modulus, profile.seed - 1);
    return data;
}

// Counts for the printed summary and the recorded properties. No test asserts on them, so they
// show how much was really exercised when the calibrator claims little.
struct Tally {
    int trials = 0;
    int exact = 0;
    int certainClaims = 0;
};

// Calibrates from `samples` texts under `key` and checks every claim against the truth.
void CheckOne(std::mt19937_64& rng, const KeystreamConstants& constants, const std::string& key,
              const std::vector<std::string>& texts, Tally* tally, KeyCalibration* out = nullptr) {
    // The list of texts must not be empty, because the failure message below reads the first one.
    std::vector<CalibrationSample> samples;
    for (const std::string& text : texts) samples.push_back({text, Encrypt(constants, key, text)});
    const KeyCalibration found = CalibrateKey(key, samples);
    // Copied out before the first assertion, so the caller has the finding even when a check below
    // fails.
    if (out != nullptr) *out = found;
    const std::string where = "floor " + std::to_string(constants.weightFloor) + " divisor " +
                              std::to_string(constants.seedDivisor) + " modulus " +
                              std::to_string(constants.streamModulus) + " sample length " +
                              std::to_string(texts.front().size());
    // ASSERT macros return from this function only and do not stop the calling test. Callers
    // therefore look at HasFatalFailure afterwards.
    ASSERT_TRUE(found.problem.empty()) << where << ": " << found.problem;
    ASSERT_TRUE(ModulusInside(found, constants.streamModulus))
        << where << ": finding " << found.finding << " modulus " << found.modulus << " low "
        << found.low << " high " << found.high;
    ++tally->trials;
    if (found.finding == MODULUS_EXACT) ++tally->exact;
    ASSERT_TRUE(found.profile.found) << where;
    // Every sample itself reads back through the profile.
    for (const CalibrationSample& sample : samples) {
        // Encrypt works from floor, divisor and modulus, while Decrypt knows only the profile's
        // modulus and seed. Equality shows that those two numbers stand in for the full constants
        // under this key at this length.
        ASSERT_EQ(Decrypt(found.profile, key, sample.encrypted), sample.plain) << where;
    }
    // Values of other lengths, as far as the profile claims certainty.
    const int64_t certain = found.profile.certainLength < 0 ? 6000 : found.profile.certainLength;
    // A negative certainLength means every length and is tested up to 6000 bytes. The claimed
    // limit itself and its half are tried on purpose, since an overstated claim would show first
    // at its upper end.
    std::vector<int64_t> lengths = {certain, certain / 2, 1, 2, 3};
    for (int n = 0; n < 6; ++n) lengths.push_back(1 + static_cast<int64_t>(rng() % 6000));
    for (int64_t length : lengths) {
        // Lengths beyond the claim prove nothing and are skipped. With a claim of 300, the lengths
        // 300, 150, 1, 2 and 3 are tested, plus those random ones that are at most 300; with a
        // claim of 0 nothing is left to test.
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
    for (int trial = 0; trial < 200 / TRIAL_DIVISOR; ++trial) {
        KeystreamConstants constants{};
        constants.weightFloor = static_cast<int32_t>(Spread(rng, WEIGHT_FLOOR_MAX));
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

TEST(CalibrationProperties, SeveralKeysNeverClaimMoreThanTheyShow) {
    std::mt19937_64 rng(1412);
    int certainChecked = 0;
    for (int trial = 0; trial < 80 / TRIAL_DIVISOR; ++trial) {
        KeystreamConstants constants{};
        constants.weightFloor = static_cast<int32_t>(Spread(rng, WEIGHT_FLOOR_MAX));
        constants.seedDivisor = static_cast<int32_t>(Spread(rng, INT32_MAX));
        constants.streamModulus = static_cast<int32_t>(Spread(rng, INT32_MAX));
        std::vector<std::string> keys;
        std::vector<std::vector<CalibrationSample>> samples;
        const auto keyCount = static_cast<size_t>(2 + rng() % 2);
        for (size_t k = 0; k < keyCount; ++k) {
            keys.push_back(RandomText(rng, 3 + rng() % 12, true));
            samples.emplace_back();
            for (uint64_t n = 0, count = 1 + rng() % 2; n < count; ++n) {
                const std::string text =
                    RandomText(rng, static_cast<size_t>(Spread(rng, 3000)), true);
                samples.back().push_back({text, Encrypt(constants, keys.back(), text)});
            }
        }
        const JointCalibration found = CalibrateKeys(keys, samples);
        const std::string where = "floor " + std::to_string(constants.weightFloor) + " divisor " +
                                  std::to_string(constants.seedDivisor) + " modulus " +
                                  std::to_string(constants.streamModulus);
        ASSERT_TRUE(ModulusInside(found.modulus, constants.streamModulus))
            << where << ": joint finding " << found.modulus.finding;
        for (size_t k = 0; k < keyCount; ++k) {
            const KeyProfile& profile = found.keys[k].profile;
            ASSERT_TRUE(profile.found) << where << " key " << k;
            const int64_t certain = profile.certainLength < 0 ? 4000 : profile.certainLength;
            for (int64_t length : {certain, int64_t{1} + static_cast<int64_t>(rng() % 4000)}) {
                if (length < 1 || length > certain || length > 4000) continue;
                const std::string text = RandomText(rng, static_cast<size_t>(length), false);
                ++certainChecked;
                ASSERT_EQ(Decrypt(profile, keys[k], Encrypt(constants, keys[k], text)), text)
                    << where << " key " << k << ": claimed certain up to " << profile.certainLength
                    << ", wrong at " << length;
            }
        }
    }
    std::printf("%d certain decryptions checked across keys\n", certainChecked);
}

// A text in which every third byte is kept by the transform (its result there would be 0).
std::string WithKeptBytes(std::mt19937_64& rng, const KeystreamConstants& constants,
                          const std::string& key, size_t length) {
    // Two probes are needed because one cannot tell a kept byte from a keystream that changes
    // nothing: both leave the probe as it was. They have the length of the final text, so each
    // position is probed under the same conditions.
    std::string probeA(length, '\x80');
    std::string probeB(length, '\x40');
    probeA = Encrypt(constants, key, probeA);
    probeB = Encrypt(constants, key, probeB);
    std::string text = RandomText(rng, length, true);
    for (size_t i = 0; i < length; i += 3) {
        // The key and keystream byte together: where a probe was kept, the other shows it.
        const auto a = static_cast<unsigned char>(probeA[i]);
        const auto b = static_cast<unsigned char>(probeB[i]);
        // Example: if the combined byte is 0x80, the first probe would become 0 and is kept as
        // 0x80, so the second decides: it reads 0xC0, and 0xC0 ^ 0x40 gives 0x80. If the combined
        // byte is 0, both probes are unchanged and the result is 0.
        const unsigned char mix =
            a != 0x80 ? static_cast<unsigned char>(a ^ 0x80) : static_cast<unsigned char>(b ^ 0x40);
        // A plain byte equal to the combined byte would encrypt to 0, which is exactly the case
        // that is kept. For a combined byte of 0 that would put a zero byte into the text, so the
        // random character stays.
        if (mix != 0) text[i] = static_cast<char>(mix);
    }
    return text;
}

// One row of the table: the true constants, how to build the sample, and the least that
// calibration must say about it.
struct Regime {
    const char* name;
    KeystreamConstants constants;
    const char* key;
    size_t length;
    bool keptBytes;
    // What must be said of the modulus at least this precisely.
    ModulusFinding expected;
    // A value of 0 demands nothing, since any claim satisfies it.
    int64_t certainAtLeast;  // -1: every length
};

const Regime REGIMES[] = {
    {"modulus below 256", {65536, 1, 37}, "Application key", 64, false, MODULUS_EXACT, -1},
    {"modulus 1", {65536, 1, 1}, "Application key", 16, false, MODULUS_EXACT, -1},
    {"modulus 255", {65536, 1, 255}, "Application key", 64, false, MODULUS_EXACT, -1},
    {"modulus 256", {65536, 1, 256}, "Application key", 512, false, MODULUS_MULTIPLE_OF_256, 512},
    {"multiple of 256",
     {65536, 7, 256 * 1031},
     "Application key",
     4096,
     false,
     MODULUS_MULTIPLE_OF_256,
     4096},
    {"built-in constants", {65536, 1, 32749}, "Application key", 1024, false, MODULUS_EXACT, -1},
    {"2^15 minus 1", {65536, 1, 32767}, "Application key", 1024, false, MODULUS_EXACT, -1},
    {"2^15 plus 1", {65536, 1, 32769}, "Application key", 1024, false, MODULUS_EXACT, -1},
    // Without a wrap the bytes look as under a multiple of 256: both are said, and the
    // sample's own length is certain.
    {"no wrap in the sample",
     {65536, 1, 2000000000},
     "Application key",
     300,
     false,
     MODULUS_MULTIPLE_OF_256,
     300},
    // A modulus this close to 2^31 is beyond what a sample over 65535 bytes can examine.
    {"near 2^31, long sample",
     {65536, 1, INT32_MAX},
     "Application key",
     70000,
     false,
     MODULUS_MULTIPLE_OF_256,
     0},
    {"divisor 1, floor 1", {1, 1, 1000003}, "Application key", 4096, false, MODULUS_EXACT, 0},
    {"divisor above every weight",
     {65536, INT32_MAX, 65521},
     "Application key",
     1024,
     false,
     MODULUS_EXACT,
     -1},
    {"floor 2^30", {WEIGHT_FLOOR_MAX, 1, 65521}, "Application key", 1024, false, MODULUS_EXACT, -1},
    {"degenerate key", {65536, 3, 4093}, "\xFF\xFF\xFE", 256, false, MODULUS_EXACT, -1},
    {"kept bytes", {65536, 1, 32749}, "Application key", 1024, true, MODULUS_EXACT, -1},
};

class CalibrationRegimes : public testing::TestWithParam<Regime> {};

// CheckOne proves that nothing false is claimed; the expectations after it prove that the answer
// is also as precise as the row demands. A calibrator that always reported a wide interval would
// pass the first part and fail here.
TEST_P(CalibrationRegimes, SaysWhatTheSampleShowsAndNoMore) {
    const Regime& regime = GetParam();
    std::mt19937_64 rng(7);
    const std::string text = regime.keptBytes
                                 ? WithKeptBytes(rng, regime.constants, regime.key, regime.length)
                                 : RandomText(rng, regime.length, true);
    Tally tally;
    KeyCalibration found{};
    CheckOne(rng, regime.constants, regime.key, {text}, &tally, &found);
    if (HasFatalFailure()) return;
    if (regime.expected == MODULUS_EXACT) {
        EXPECT_EQ(found.finding, MODULUS_EXACT);
        EXPECT_EQ(found.modulus, regime.constants.streamModulus);
    } else {
        EXPECT_EQ(found.finding, regime.expected);
    }
    if (regime.certainAtLeast < 0) {
        EXPECT_EQ(found.profile.certainLength, -1);
    } else {
        // Because -1 stands for every length, it has to be accepted before comparing. For a row
        // asking for 512, the values -1, 512 and 600 pass and 511 fails.
        EXPECT_TRUE(found.profile.certainLength < 0 ||
                    found.profile.certainLength >= regime.certainAtLeast)
            << found.profile.certainLength;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationRegimes, testing::ValuesIn(REGIMES),
                         [](const testing::TestParamInfo<Regime>& row) {
                             std::string name = row.param.name;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names and needs them to be unique, so "2^15 minus 1"
                                 // becomes "2_15_minus_1". Two rows must not differ in punctuation
                                 // alone. The cast matters because isalnum is undefined for
                                 // negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(CalibrationSamples, UnusableSamplesAreNamed) {
    const KeystreamConstants constants{65536, 1, 32749};
    const std::string text = "Some known text";
    const std::string encrypted = Encrypt(constants, "key one", text);
    struct Case {
        std::string key;
        std::string plain;
        std::string encrypted;
        const char* says;
    };
    // Each row spoils one thing: a key of two characters, an encrypted value of 14 bytes against
    // 15 plain ones, an empty pair, and a first encrypted byte replaced by zero with the length
    // kept.
    const Case cases[] = {
        {"ab", text, encrypted, "fewer than 3 characters"},
        {"key one", text, encrypted.substr(1), "not the same value"},
        {"key one", "", "", "is empty"},
        {"key one", text, std::string(1, '\0') + encrypted.substr(1), "zero byte at offset 0"},
    };
    for (const Case& c : cases) {
        const KeyCalibration found = CalibrateKey(c.key, {{c.plain, c.encrypted}});
        // Only a fragment of the message is matched, so the wording around it may change, but
        // these fragments may not.
        EXPECT_NE(found.problem.find(c.says), std::string::npos) << found.problem;
        EXPECT_FALSE(found.profile.found);
    }
}

TEST(CalibrationSamples, WrongKeyIsNotTakenForAnAnswer) {
    // A long sample under another key contradicts every modulus, or at worst claims nothing
    // that would decrypt the true key's data wrongly.
    const KeystreamConstants constants{65536, 1, 32749};
    std::mt19937_64 rng(11);
    const std::string text = RandomText(rng, 2048, true);
    const KeyCalibration found =
        CalibrateKey("not the key", {{text, Encrypt(constants, "the real key", text)}});
    // The length of 2048 bytes matters: a very short sample could fit some modulus by chance even
    // under the wrong key.
    EXPECT_EQ(found.finding, MODULUS_INCONSISTENT);
}

TEST(CalibrationSamples, SeveralSamplesUnderOneKeySettleMore) {
    // A large modulus: one sample leaves the seed open beyond its residue mod 256; samples of
    // other lengths under the same key add points of the same function.
    const KeystreamConstants constants{1 << 20, 3, 1000003};
    std::mt19937_64 rng(5);
    const std::string key = "Application key";
    std::vector<std::string> texts;
    for (size_t length : {3000, 2500, 2900, 2999}) texts.push_back(RandomText(rng, length, true));
    Tally tally;
    KeyCalibration one{};
    CheckOne(rng, constants, key, {texts.front()}, &tally, &one);
    KeyCalibration many{};
    // The first text is part of this list too, so the second calibration knows everything the
    // first one knew and may not claim less.
    CheckOne(rng, constants, key, texts, &tally, &many);
    if (HasFatalFailure()) return;
    // A plain comparison would rank -1 lowest although it is the strongest claim. If many samples
    // give -1 the test passes; if only the single sample does, it fails; otherwise the two lengths
    // are compared.
    EXPECT_TRUE(many.profile.certainLength < 0 ||
                (one.profile.certainLength >= 0 &&
                 many.profile.certainLength >= one.profile.certainLength));
}

// The expected length is the largest n whose sum 1 + 2 + ... + n stays within the limit: 6 is
// reached exactly by n = 3, while 5 allows only n = 2.
TEST(LengthCovered, LargestRunWithinTheLimit) {
    struct Case {
        int64_t limit;
        int64_t length;
    };
    // The last two cases sit at the top of the 32-bit range: 65535 * 65536 / 2 is 2147450880, so
    // one less drops the answer to 65534. The sum for 65536 would already exceed INT32_MAX.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{5, 2}, Case{6, 3},
                          Case{2147450880, 65535}, Case{2147450879, 65534}}) {
        EXPECT_EQ(LengthCoveredBy(c.limit), c.length) << c.limit;
    }
}

}  // namespace
