// Calibration at the edges of what it claims, checked against the transform read literally:
// the certain length against every modulus and seed that reproduces a short sample, on both
// sides; "exact" only when one modulus remains, also for samples over 65535 bytes; moduli near
// 2^31, where the transform's 32-bit sums overflow; and samples that nothing reproduces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "calibration_test_support.h"
#include "transform/keystream/run_time_constants.h"

namespace {

// The keystream of a run of `length` bytes from (modulus, rest = s - 1), one step at a time
// as the transform takes it: the sum in 32 bits, a remainder with the dividend's sign.
class LiteralKeystream {
  public:
    LiteralKeystream(int32_t length, int32_t modulus, int32_t rest)
        : length_(length), modulus_(modulus), rest_(rest) {}
    // The low byte of s at the next position.
    uint8_t Next() {
        const auto sum = static_cast<int32_t>(static_cast<uint32_t>(index_ - length_) +
                                              static_cast<uint32_t>(rest_));
        rest_ = sum % modulus_;
        ++index_;
        return static_cast<uint8_t>(rest_ + 1);
    }

  private:
    int32_t length_;
    int32_t modulus_;
    int32_t rest_;
    int32_t index_ = 0;
};

bool Reproduces(const std::string& key, const std::vector<CalibrationSample>& samples,
                int64_t modulus, int64_t rest) {
    for (const CalibrationSample& sample : samples) {
        const auto length = static_cast<int32_t>(sample.plain.size());
        LiteralKeystream stream(length, static_cast<int32_t>(modulus), static_cast<int32_t>(rest));
        size_t p = 0;
        for (int32_t i = 0; i < length; ++i) {
            const auto plain = static_cast<uint8_t>(sample.plain[static_cast<size_t>(i)]);
            const uint8_t k = p < key.size() ? static_cast<uint8_t>(key[p]) : 0;
            const auto t = static_cast<uint8_t>(plain ^ k ^ stream.Next());
            if ((t != 0 ? t : plain) !=
                static_cast<uint8_t>(sample.encrypted[static_cast<size_t>(i)]))
                return false;
            p = p < key.size() ? p + 1 : 0;
        }
    }
    return true;
}

struct Member {
    int32_t modulus;
    int32_t rest;
};

// Every (modulus, rest) that reproduces the samples, as runs reaching S <= `reach` see them.
// A modulus M above both reach + 2 and 256 wraps first at R + M >= M - 1 > reach + 1: up to
// there it gives the bytes of the largest modulus listed with the seed R mod 256 (or -1).
std::vector<Member> AllReproducing(const std::string& key,
                                   const std::vector<CalibrationSample>& samples, int32_t reach) {
    std::vector<Member> members;
    for (int32_t modulus = 1; modulus <= std::max(reach + 2, 257); ++modulus) {
        for (int32_t rest = -1; rest < modulus; ++rest) {
            if (Reproduces(key, samples, modulus, rest)) members.push_back({modulus, rest});
        }
    }
    return members;
}

bool SameKeystream(int32_t length, const Member& x, const Member& y) {
    LiteralKeystream a(length, x.modulus, x.rest);
    LiteralKeystream b(length, y.modulus, y.rest);
    for (int32_t i = 0; i < length; ++i) {
        if (a.Next() != b.Next()) return false;
    }
    return true;
}

// The longest n up to `most` such that every member gives `profile`'s keystream at every
// length up to n.
int64_t TrueCertainLength(const std::vector<Member>& members, const Member& profile, int32_t most) {
    for (int32_t length = 1; length <= most; ++length) {
        for (const Member& m : members) {
            if (!SameKeystream(length, m, profile)) return length - 1;
        }
    }
    return most;
}

std::string Describe(const KeyCalibration& found) {
    return "finding " + std::to_string(found.finding) + " modulus " +
           std::to_string(found.modulus) + " low " + std::to_string(found.low) + " high " +
           std::to_string(found.high) + " examined up to " + std::to_string(found.examinedUpTo) +
           " profile " + std::to_string(found.profile.modulus) + "/" +
           std::to_string(found.profile.seed) + " certain " +
           std::to_string(found.profile.certainLength);
}

// Lengths up to this are checked one by one; every sample here is shorter.
constexpr int32_t CHECKED_MAX = 40;

struct EdgeCase {
    int32_t modulus;
    int32_t seedDivisor;
    std::vector<size_t> lengths;  // one sample per length
    bool keptBytes;               // every third byte of the first sample kept
};

// Small moduli with samples from a single byte to past several wraps; the divisor varies the
// seed, one of them giving R = -1 (weight below the divisor).
const EdgeCase EDGE_CASES[] = {
    {2, 1, {1}, false},     {2, 1, {16}, false},    {2, 100000, {7}, false},
    {3, 1, {2}, false},     {3, 7, {4}, false},     {5, 1, {3}, false},
    {37, 1, {5}, false},    {37, 3, {16}, false},   {37, 5, {9, 6}, false},
    {200, 1, {10}, false},  {200, 9, {20}, false},  {255, 1, {22}, false},
    {256, 1, {30}, false},  {257, 1, {23}, false},  {257, 11, {31, 12}, false},
    {512, 3, {33}, false},  {1000, 1, {14}, false}, {1000, 1, {39}, false},
    {1000, 2, {39}, true},  {2047, 1, {38}, false}, {2999, 1, {25}, false},
    {2999, 4, {39}, false}, {3000, 1, {39}, false}, {3000, 100000, {39}, false},
};

class CalibrationEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(CalibrationEdges, CertainLengthIsExactlyWhereSomeReproducingSeedFirstDiffers) {
    const EdgeCase& c = GetParam();
    const KeystreamConstants constants{4096, c.seedDivisor, c.modulus};
    const std::string key = "Calibration edge";
    std::mt19937_64 rng(static_cast<uint64_t>(c.modulus) * 131 + c.lengths.front());
    std::vector<CalibrationSample> samples;
    for (size_t n = 0; n < c.lengths.size(); ++n) {
        std::string text = RandomText(rng, c.lengths[n], true);
        if (c.keptBytes && n == 0) {
            // The byte whose result would be 0 is kept: the clear byte equal to key ^ s.
            const std::string stream = Encrypt(constants, key, std::string(text.size(), '\x80'));
            for (size_t i = 0; i < text.size(); i += 3) {
                const auto mix = static_cast<char>(static_cast<uint8_t>(stream[i]) ^ 0x80);
                if (mix != 0) text[i] = mix;
            }
        }
        samples.push_back({text, Encrypt(constants, key, text)});
    }
    const KeyCalibration found = CalibrateKey(key, samples);
    ASSERT_TRUE(found.problem.empty()) << found.problem;
    ASSERT_TRUE(found.profile.found) << Describe(found);
    const Member profile{found.profile.modulus, found.profile.seed - 1};
    ASSERT_TRUE(Reproduces(key, samples, profile.modulus, profile.rest)) << Describe(found);

    const int32_t reachMax = CHECKED_MAX * (CHECKED_MAX + 1) / 2;
    const std::vector<Member> members = AllReproducing(key, samples, reachMax);
    ASSERT_FALSE(members.empty());
    // Whatever could have written the samples lies inside the finding.
    for (const Member& m : members) {
        ASSERT_TRUE(ModulusInside(found, m.modulus))
            << "modulus " << m.modulus << " seed " << m.rest + 1
            << " reproduces the samples: " << Describe(found);
    }
    if (found.finding == MODULUS_EXACT) {
        for (const Member& m : members) {
            EXPECT_EQ(m.modulus, found.modulus) << Describe(found);
        }
    }
    const int64_t truth = TrueCertainLength(members, profile, CHECKED_MAX);
    const int64_t claimed = found.profile.certainLength < 0
                                ? CHECKED_MAX
                                : std::min<int64_t>(found.profile.certainLength, CHECKED_MAX);
    EXPECT_EQ(claimed, truth) << Describe(found) << ", " << members.size()
                              << " members reproduce the samples";
}

INSTANTIATE_TEST_SUITE_P(SmallModuli, CalibrationEdges, testing::ValuesIn(EDGE_CASES),
                         [](const testing::TestParamInfo<EdgeCase>& row) {
                             std::string name = "modulus" + std::to_string(row.param.modulus) +
                                                "_divisor" + std::to_string(row.param.seedDivisor);
                             for (size_t length : row.param.lengths)
                                 name += "_" + std::to_string(length);
                             return name + (row.param.keptBytes ? "_kept" : "");
                         });

// A clear text given as its own encryption: each byte then needs a keystream byte equal to the
// key byte or to the clear byte xor the key byte, which random text of a few bytes already
// denies every modulus and seed.
TEST(CalibrationRefuses, ClearTextAsItsOwnEncryption) {
    const std::string key = "Application key";
    for (const size_t length : {1, 2, 3, 8, 15, 30, 100, 1000, 5000}) {
        std::mt19937_64 rng(length);
        const std::string text = RandomText(rng, length, true);
        const std::vector<CalibrationSample> samples = {{text, text}};
        const KeyCalibration found = CalibrateKey(key, samples);
        if (found.finding != MODULUS_INCONSISTENT) {
            // Accepted: then a modulus and seed reproduce it, and the profile is one.
            ASSERT_TRUE(found.profile.found) << length << ": " << Describe(found);
            EXPECT_TRUE(Reproduces(key, samples, found.profile.modulus, found.profile.seed - 1))
                << length << ": " << Describe(found);
        }
        if (length <= static_cast<size_t>(CHECKED_MAX)) {
            const int32_t reach = static_cast<int32_t>(length * (length + 1) / 2);
            const bool reproducible = !AllReproducing(key, samples, reach).empty();
            EXPECT_EQ(found.finding != MODULUS_INCONSISTENT, reproducible)
                << length << ": " << Describe(found);
        } else {
            EXPECT_EQ(found.finding, MODULUS_INCONSISTENT) << length << ": " << Describe(found);
        }
        EXPECT_EQ(found.finding == MODULUS_INCONSISTENT, !found.problem.empty()) << length;
    }
}

struct LongCase {
    const char* name;
    int32_t modulus;
    std::vector<size_t> lengths;
    bool exact;  // the samples settle the modulus
};

// Moduli within a sample's length of 2^31 overflow the transform's sums there, and a sample
// that shows no wrap below that modulus cannot rule them out; one that does settles them.
const LongCase LONG_CASES[] = {
    {"overflowing, one sample of 92681", 2147400000, {92681}, false},
    {"overflowing, one sample of 150000", 2147400000, {150000}, false},
    {"overflowing, one sample of 250000", 2147400000, {250000}, false},
    {"overflowing, largest modulus", INT32_MAX, {65536}, false},
    {"overflowing, two lengths", 2147450000, {120000, 70000}, false},
    {"below the overflow, no wrap shown", 2147000000, {65536}, false},
    {"small modulus", 4093, {70000}, true},
    {"modulus near 2^24", 16777213, {100000}, true},
};

class CalibrationLongSamples : public testing::TestWithParam<LongCase> {};

TEST_P(CalibrationLongSamples, NeverRefusedAndExactOnlyWhenSettled) {
    const LongCase& c = GetParam();
    const KeystreamConstants constants{65536, 3, c.modulus};
    const std::string key = "Long sample key";
    std::mt19937_64 rng(c.lengths.front());
    std::vector<CalibrationSample> samples;
    for (size_t length : c.lengths) {
        const std::string text = RandomText(rng, length, true);
        samples.push_back({text, Encrypt(constants, key, text)});
    }
    const KeyCalibration found = CalibrateKey(key, samples);
    ASSERT_TRUE(found.problem.empty()) << found.problem;
    ASSERT_NE(found.finding, MODULUS_INCONSISTENT) << Describe(found);
    EXPECT_TRUE(ModulusInside(found, c.modulus)) << Describe(found);
    EXPECT_EQ(found.finding == MODULUS_EXACT, c.exact) << Describe(found);
    if (found.finding == MODULUS_EXACT) {
        EXPECT_EQ(found.modulus, c.modulus);
    }
    if (!found.profile.found) return;
    ASSERT_TRUE(Reproduces(key, samples, found.profile.modulus, found.profile.seed - 1))
        << Describe(found);
    // Values of other lengths within the certain length, up to the longest sample.
    const int64_t certain = found.profile.certainLength < 0
                                ? static_cast<int64_t>(c.lengths.front())
                                : found.profile.certainLength;
    for (const int64_t length : {certain, certain / 3, int64_t{1}}) {
        if (length < 1) continue;
        const std::string text = RandomText(rng, static_cast<uint64_t>(length), true);
        std::string read = Encrypt(constants, key, text);
        ApplySeededKeystream(reinterpret_cast<unsigned char*>(read.data()), key.c_str(),
                             static_cast<int32_t>(read.size()), found.profile.modulus,
                             found.profile.seed - 1);
        EXPECT_TRUE(read == text) << "claimed certain up to " << found.profile.certainLength
                                  << ", wrong at " << length << ": " << Describe(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationLongSamples, testing::ValuesIn(LONG_CASES),
                         [](const testing::TestParamInfo<LongCase>& row) {
                             std::string name = row.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
