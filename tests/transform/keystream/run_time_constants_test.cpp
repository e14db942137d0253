// The transform under constants given at run time, against the reference transform with the same
// constants, and in pieces against whole.
#include "transform/keystream/run_time_constants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transform/keystream/keystream.h"
#include "transform/keystream/reference.h"

namespace {

// The definition from the seed's s - 1 on (reference.h), on a string.
std::string LiteralSeeded(const std::string& key, std::string data, int32_t modulus,
                          int32_t seedRest) {
    ReferenceApplySeededKeystream(reinterpret_cast<unsigned char*>(data.data()), key.c_str(),
                                  static_cast<int32_t>(data.size()), modulus, seedRest);
    return data;
}

// The definition with its constants as arguments.
std::string Literal(const KeystreamConstants& c, const std::string& key, std::string data) {
    ReferenceCryptBufferWith(c, key.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                             static_cast<int32_t>(data.size()));
    return data;
}

std::string With(const KeystreamConstants& c, const std::string& key, std::string data) {
    CryptBufferWith(c, key.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                    static_cast<int32_t>(data.size()));
    return data;
}

std::string Random(std::mt19937& rng, size_t size) {
    std::string s(size, 'x');
    for (char& c : s) c = static_cast<char>(1 + rng() % 255);
    return s;
}

constexpr int32_t MODULI[] = {1,     2,     255,   256,     512,           4096 * 256, 32767,
                              32768, 32769, 65521, 1000003, INT32_MAX - 1, INT32_MAX};
constexpr int32_t DIVISORS[] = {1, 2, 3, 65536, 700000, INT32_MAX};
constexpr int32_t FLOORS[] = {1, 2, 255, 65536, 1 << 30};

TEST(KeystreamConstants, EdgesAgainstTheDefinition) {
    std::mt19937 rng(3);
    const std::string keys[] = {"abc", "Application key", "\xFF\xFF\xFE", "\xEA\xEE\xE4",
                                std::string(1024, 'k')};
    for (int32_t modulus : MODULI) {
        for (int32_t divisor : DIVISORS) {
            for (int32_t floor : FLOORS) {
                const KeystreamConstants c{floor, divisor, modulus};
                ASSERT_EQ(KeystreamConstantsProblem(c), nullptr);
                for (const std::string& key : keys) {
                    const std::string data = Random(rng, 1 + rng() % 700);
                    ASSERT_EQ(With(c, key, data), Literal(c, key, data))
                        << floor << " " << divisor << " " << modulus << " key " << key.size();
                }
            }
        }
    }
}

// A key of `length` bytes of 0x80 and above whose summed weight is `summed`, which lies within
// 127 * length above the least such a key has.
std::string HighKeyOfSum(int32_t length, int32_t summed) {
    std::string key(static_cast<size_t>(length), '\x80');
    int32_t rest = summed - (1 + length * (length - 1) / 2 - 128 * length);
    for (char& c : key) {
        const int32_t up = rest < 127 ? rest : 127;
        c = static_cast<char>(0x80 + up);
        rest -= up;
    }
    return key;
}

// Keys of mostly high bytes sum negative, and their doubling shifts the leading ones out before
// the floor counts; minus a power of two doubles to 0 and makes the key degenerate. Every summed
// weight that keys of 3, 8 and 128 such bytes reach, from the least up to 300, under each floor,
// and a long key whose sum wraps to -2^31; the built-in floor also where the handler measures
// its keys.
TEST(KeystreamConstants, WeightOfEveryNegativeSum) {
    for (const int32_t length : {3, 8, 128}) {
        const int32_t least = 1 + length * (length - 1) / 2 - 128 * length;
        const int32_t most = least + 127 * length < 300 ? least + 127 * length : 300;
        for (int32_t summed = least; summed <= most; ++summed) {
            const std::string key = HighKeyOfSum(length, summed);
            for (const int32_t floor : FLOORS) {
                const KeystreamConstants c{floor, 1, 1};
                ASSERT_EQ(KeyWeightWith(c, key.c_str()), ReferenceKeyWeightWith(c, key.c_str()))
                    << "sum " << summed << " of " << length << " bytes, floor " << floor;
            }
            const int32_t weight = ReferenceKeyWeightWith(BuiltInKeystreamConstants(), key.c_str());
            ASSERT_EQ(KeyWeight(key.c_str()), weight) << "sum " << summed;
            const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
            ASSERT_EQ(MeasureKey(bytes, length).seedRest,
                      (weight / SEED_DIVISOR - 1) % STREAM_MODULUS)
                << "sum " << summed;
        }
    }
    // 1 + 65536 * 65535 / 2 = 2^31 - 32767, and the bytes add 32767 more.
    std::string wraps(49150, '\x01');
    wraps += std::string(16385, '\xFF') + '\x02';
    for (const int32_t floor : FLOORS) {
        const KeystreamConstants c{floor, 1, 1};
        EXPECT_EQ(KeyWeightWith(c, wraps.c_str()), ReferenceKeyWeightWith(c, wraps.c_str()))
            << floor;
    }
    EXPECT_EQ(KeyWeight(wraps.c_str()),
              ReferenceKeyWeightWith(BuiltInKeystreamConstants(), wraps.c_str()));
}

TEST(KeystreamConstants, AcrossTheWholeRanges) {
    std::mt19937 rng(4);
    for (int trial = 0; trial < 3000; ++trial) {
        const KeystreamConstants c{static_cast<int32_t>(1 + rng() % (1u << 30)),
                                   static_cast<int32_t>(1 + rng() % INT32_MAX),
                                   static_cast<int32_t>(1 + rng() % INT32_MAX)};
        const std::string key = Random(rng, 3 + rng() % 40);
        const std::string data = Random(rng, rng() % 400);
        ASSERT_EQ(With(c, key, data), Literal(c, key, data));
    }
}

TEST(KeystreamConstants, BuiltInConstantsAreTheLibrarysTransform) {
    std::mt19937 rng(5);
    for (size_t size : {0, 1, 100, 4096, 70000}) {
        std::string data = Random(rng, size);
        std::string expected = data;
        CryptBuffer("a key", reinterpret_cast<unsigned char*>(expected.data()),
                    static_cast<int32_t>(expected.size()));
        EXPECT_EQ(With(BuiltInKeystreamConstants(), "a key", data), expected);
    }
}

TEST(KeystreamConstants, WindowsGiveTheWholeRun) {
    std::mt19937 rng(6);
    for (int32_t modulus : MODULI) {
        const std::string key = "window key";
        const std::string data = Random(rng, 3000);
        const int32_t rest = static_cast<int32_t>(rng() % static_cast<uint32_t>(modulus)) - 1;
        std::string whole = data;
        ApplySeededKeystream(reinterpret_cast<unsigned char*>(whole.data()), key.c_str(), 3000,
                             modulus, rest < -1 ? -1 : rest);
        std::string pieces = data;
        for (int32_t at = 0; at < 3000;) {
            const int32_t count = 1 + static_cast<int32_t>(rng() % 700);
            ApplySeededKeystreamWindow(reinterpret_cast<unsigned char*>(pieces.data()) + at,
                                       key.c_str(), 3000, at, count, modulus,
                                       rest < -1 ? -1 : rest);
            at += count;
        }
        EXPECT_EQ(pieces, whole) << modulus;
    }
}

// Each vector path under moduli its lanes hold, forced, against the definition: whole runs of
// the lengths where the kernels change what they do (a block, the opening, a stored period of
// the keystream mixed in, the modulus itself), seeds that make an opening of every size, and
// windows that start anywhere in the key.
class SeededPaths : public ::testing::TestWithParam<KeystreamPath> {
  protected:
    void SetUp() override {
        if (!KeystreamUnitAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the unit";
    }
    std::string Through(const std::string& key, std::string data, int32_t modulus, int32_t seedRest,
                        int32_t offset = 0, int32_t length = -1) {
        ApplySeededKeystreamWindowPart(
            GetParam(), reinterpret_cast<unsigned char*>(data.data()), key.c_str(),
            length < 0 ? static_cast<int32_t>(data.size()) : length, offset,
            static_cast<int32_t>(data.size()), modulus, seedRest);
        return data;
    }
};

std::vector<int32_t> VectorModuli(std::mt19937& rng) {
    std::vector<int32_t> moduli = {1,    2,    3,    17,   64,   255,  256,   257,   512,
                                   1023, 1024, 1025, 4095, 4096, 4097, 32766, 32767, 32749};
    for (int n = 0; n < 24; ++n) moduli.push_back(static_cast<int32_t>(1 + rng() % 32767));
    return moduli;
}

TEST_P(SeededPaths, WholeRunsAgainstTheDefinition) {
    std::mt19937 rng(11);
    const std::string keys[] = {"abc", "a longer key of some forty bytes, or so..",
                                std::string(1500, 'q')};
    for (const int32_t m : VectorModuli(rng)) {
        std::vector<int32_t> lengths = {15, 16, 17, 47, 48, 63, 64, 65, 129, 1000, 2049};
        for (const int32_t near : {m - 1, m, m + 1, 2 * m + 200, 3 * m + 64}) {
            if (near > 0 && near <= 100000) lengths.push_back(near);
        }
        for (const int32_t length : lengths) {
            const std::string& key = keys[rng() % 3];
            const std::string data = Random(rng, static_cast<size_t>(length));
            // -1 and the top of the range; and a rest just above the length, which gives an
            // opening as long as the run allows.
            for (const int32_t rest :
                 {-1, m - 1, static_cast<int32_t>(rng() % m),
                  length < m ? length + static_cast<int32_t>(rng() % (m - length)) : 0}) {
                ASSERT_EQ(Through(key, data, m, rest), LiteralSeeded(key, data, m, rest))
                    << "modulus " << m << " length " << length << " rest " << rest << " key "
                    << key.size();
            }
        }
    }
}

TEST_P(SeededPaths, WindowsAgainstTheDefinition) {
    std::mt19937 rng(12);
    for (const int32_t m : VectorModuli(rng)) {
        const std::string key = "window key " + std::to_string(m);
        const auto length = static_cast<int32_t>(200 + rng() % 5000);
        const int32_t rest = static_cast<int32_t>(rng() % m) - (m > 1 ? 1 : 0);
        const std::string data = Random(rng, static_cast<size_t>(length));
        const std::string whole = LiteralSeeded(key, data, m, rest);
        for (int32_t at = 0; at < length;) {
            const int32_t count = 1 + static_cast<int32_t>(rng() % 900);
            const int32_t end = count < length - at ? at + count : length;
            const std::string piece =
                data.substr(static_cast<size_t>(at), static_cast<size_t>(end - at));
            ASSERT_EQ(Through(key, piece, m, rest, at, length),
                      whole.substr(static_cast<size_t>(at), static_cast<size_t>(end - at)))
                << "modulus " << m << " window at " << at;
            at = end;
        }
    }
}

// The opening (the leading bytes whose sum has not yet gone negative) ending at each place that
// matters: the first and last byte of the run, each side of a block's edge, or nowhere. For a run
// of n bytes, seed rests from k * n - k * (k - 1) / 2 up to the next such bound give an opening
// of exactly k bytes; each bound and the rest just below it are tried. Runs from 512 bytes on
// find where the opening ends from a quotient, shorter ones from a root: lengths on both sides,
// and those of the lanes' runs, whose longest openings reach a block or two.
TEST_P(SeededPaths, OpeningsEndingAtEachEdgeAgainstTheDefinition) {
    std::mt19937 rng(14);
    for (const int32_t m : {32749, 32767}) {
        for (const int32_t n : {17, 63, 64, 65, 100, 129, 200, 255, 511, 512, 1057, 2048}) {
            const std::string data = Random(rng, static_cast<size_t>(n));
            for (const int32_t k : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, n - 2, n - 1, n}) {
                if (k < 1 || k > n) continue;
                const int32_t bound = k * n - k * (k - 1) / 2;
                if (bound >= m) continue;  // no seed's rest under the modulus opens a run this far
                for (const int32_t rest : {bound - 1, bound}) {
                    ASSERT_LT(rest, m);
                    ASSERT_EQ(Through("opening key", data, m, rest),
                              LiteralSeeded("opening key", data, m, rest))
                        << "modulus " << m << " length " << n << " rest " << rest;
                }
            }
        }
    }
}

// Runs near 2^31 bytes cannot be allocated whole; their last bytes as windows, each path
// against the scalar code, from moduli where the first sums wrap to the vector paths' largest.
TEST_P(SeededPaths, WindowsAtTheEndOfTheLongestRuns) {
    std::mt19937 rng(13);
    for (const int32_t m : {1, 255, 4097, 32749, 32767}) {
        for (const int32_t length : {INT32_MAX, INT32_MAX - m + 1, INT32_MAX - 70000}) {
            for (const int32_t tail : {1, 63, 64, 4000, 70000}) {
                const std::string data = Random(rng, static_cast<size_t>(tail));
                const int32_t rest = static_cast<int32_t>(rng() % m) - 1;
                std::string scalar = data;
                ApplySeededKeystreamWindowPart(
                    KEYSTREAM_SCALAR, reinterpret_cast<unsigned char*>(scalar.data()),
                    "long run key", length, length - tail, tail, m, rest);
                ASSERT_EQ(Through("long run key", data, m, rest, length - tail, length), scalar)
                    << "modulus " << m << " length " << length << " tail " << tail;
            }
        }
    }
}

std::string VectorPathName(const ::testing::TestParamInfo<KeystreamPath>& info) {
    return info.param == KEYSTREAM_SSE2 ? "Sse2" : info.param == KEYSTREAM_AVX2 ? "Avx2" : "Avx512";
}

INSTANTIATE_TEST_SUITE_P(Paths, SeededPaths,
                         ::testing::Values(KEYSTREAM_SSE2, KEYSTREAM_AVX2, KEYSTREAM_AVX512),
                         VectorPathName);

TEST(KeystreamConstants, RefusesConstantsOutOfRange) {
    struct Case {
        KeystreamConstants c;
        const char* says;
    };
    for (const Case& c : {Case{{0, 1, 1}, "WEIGHT_FLOOR must be a positive"},
                          Case{{(1 << 30) + 1, 1, 1}, "at most 1073741824"},
                          Case{{1, 0, 1}, "SEED_DIVISOR"}, Case{{1, 1, -5}, "STREAM_MODULUS"}}) {
        const char* problem = KeystreamConstantsProblem(c.c);
        ASSERT_NE(problem, nullptr);
        EXPECT_NE(std::strstr(problem, c.says), nullptr) << problem;
    }
}

}  // namespace
