// What callers rely on, checked on the entry points: the weight, the short-key rule, the
// transform undoing itself, zero bytes, the dependence on length and the key's period.
#include <cstring>

#include "test_support.h"

namespace {

struct WeightCase {
    const char* name;
    std::string key;
    int32_t weight;
};

TEST(KeyWeight, Table) {
    const WeightCase cases[] = {
        {"empty key", "", -1},
        {"one character", "a", -1},
        {"two characters", "ab", -1},
        {"third byte ends the key", std::string("ab\0c", 4), -1},
        // 1 + (0 + 97) + (1 + 98) + (2 + 99) = 298, doubled 8 times.
        {"abc", "abc", 298 << 8},
        // Bytes of 128 and above count negative: 1 + 3 - 384 = -380 = 0xFFFFFE84. The 32-bit
        // shift turns it positive when its zero bit 8 reaches the top: 0x084 << 23.
        {"negative weight", "\x80\x80\x80", 0x42000000},
        // 1 + 1023 * 1024 / 2 + 97 * 1024 = 623105: above the floor, kept.
        {"long key kept", std::string(1024, 'a'), 623105},
        // Summed weight 0: the floor plus 0xFF + 0xFF + 0xFE.
        {"degenerate", "\xFF\xFF\xFE", WEIGHT_FLOOR + 764},
    };
    for (const WeightCase& c : cases) EXPECT_EQ(KeyWeight(c.key.c_str()), c.weight) << c.name;
}

// Real words whose summed weight is 0 or minus a power of two, in the encodings a host's
// users type them in.
struct DegenerateKey {
    const char* name;
    const char* key;
};
const DegenerateKey DEGENERATE_KEYS[] = {
    {"Latin-1 \"yyth\" (weight 0)", "\xFF\xFF\xFE"},
    {"Windows-1251 Russian \"kod\", code (-64)", "\xEA\xEE\xE4"},
    {"Windows-1251 Russian \"tak\", so (-64)", "\xF2\xE0\xEA"},
    {"Windows-1251 Russian \"sheya\", neck (-32)", "\xF8\xE5\xFF"},
    {"Windows-1251 Russian \"PALEC\", finger (-256)", "\xCF\xC0\xCB\xC5\xD6"},
    {"KOI8-R Russian \"Dva\", two (-128)", "\xE4\xD7\xC1"},
    {"Windows-1253 Greek \"ochi\", no (-32)", "\xFC\xF7\xE9"},
    {"UTF-8 Russian \"kasha\", porridge (-512)", "\xD0\xBA\xD0\xB0\xD1\x88\xD0\xB0"},
    {"weight -1", "\xFF\xFF\xFD"},
    {"weight -2", "\xFF\xFF\xFC"},
};

int64_t SummedWeight(const char* key) {
    int64_t w = 1;
    for (int64_t i = 0; key[i] != 0; ++i) w += i + static_cast<signed char>(key[i]);
    return w;
}

TEST(DegenerateKeys, FinishWithTheirOwnSeedAndUndoThemselves) {
    std::mt19937 rng(10);
    const Bytes text = RandomBytes(rng, 5000, true);
    std::vector<Bytes> results;
    for (const DegenerateKey& k : DEGENERATE_KEYS) {
        const int64_t summed = SummedWeight(k.key);
        ASSERT_TRUE(summed == 0 || (summed < 0 && ((-summed) & (-summed - 1)) == 0))
            << k.name << " is not degenerate: " << summed;
        int64_t unsignedSum = 0;
        for (const char* c = k.key; *c != 0; ++c) unsignedSum += static_cast<unsigned char>(*c);
        EXPECT_EQ(KeyWeight(k.key), WEIGHT_FLOOR + unsignedSum) << k.name;

        Bytes data = text;
        CryptBuffer(k.key, data.data(), static_cast<int32_t>(data.size()));
        EXPECT_NE(data, text) << k.name;
        EXPECT_EQ(std::memchr(data.data(), 0, data.size()), nullptr) << k.name;
        results.push_back(data);
        CryptBuffer(k.key, data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(data, text) << k.name;
    }
    // Degenerate keys do not all collapse onto one keystream.
    for (std::size_t a = 0; a < results.size(); ++a) {
        for (std::size_t b = a + 1; b < results.size(); ++b) {
            EXPECT_NE(results[a], results[b])
                << DEGENERATE_KEYS[a].name << " and " << DEGENERATE_KEYS[b].name;
        }
    }
}

TEST(CryptBuffer, KeysShorterThanThreeLeaveDataUnchanged) {
    const char* const keys[] = {"", "a", "ab", "ab\0cd"};
    std::mt19937 rng(11);
    const Bytes data = RandomBytes(rng, 1000, false);
    for (const char* key : keys) {
        Bytes out = data;
        CryptBuffer(key, out.data(), static_cast<int32_t>(out.size()));
        EXPECT_EQ(out, data) << "key of " << std::strlen(key);
    }
}

TEST(CryptBuffer, EmptyOrNegativeLengthChangesNothing) {
    for (const int32_t length : {0, -1, INT32_MIN}) {
        unsigned char byte = 'x';
        CryptBuffer("abc", &byte, length);
        EXPECT_EQ(ApplyKeystream(&byte, "abc", length), &byte);
        EXPECT_EQ(byte, 'x') << "length " << length;
    }
}

TEST(ApplyKeystream, TransformsUnderShortKeysToo) {
    Bytes data(100, 'x');
    ApplyKeystream(data.data(), "ab", static_cast<int32_t>(data.size()));
    EXPECT_NE(data, Bytes(100, 'x'));
}

// Lengths below, at and above the switch to vector paths, and over several MiB.
TEST(CryptBuffer, TwiceRestoresZeroFreeDataAndNeverMakesAZero) {
    std::mt19937 rng(12);
    const std::size_t lengths[] = {1, 2, 15, 16, 17, 63, 64, 65, 1000, 4096, 70000, 3u << 20};
    const std::string keys[] = {"abc", "\x80\x80\x80",
                                RandomKey(rng, static_cast<std::size_t>(KEY_CAPACITY), true),
                                RandomKey(rng, 7)};
    for (const std::string& key : keys) {
        for (const std::size_t n : lengths) {
            const Bytes text = RandomBytes(rng, n, true);
            Bytes data = text;
            CryptBuffer(key.c_str(), data.data(), static_cast<int32_t>(n));
            ASSERT_EQ(std::memchr(data.data(), 0, n), nullptr) << "length " << n;
            if (n >= 16) {
                EXPECT_NE(data, text) << "length " << n;
            }
            CryptBuffer(key.c_str(), data.data(), static_cast<int32_t>(n));
            ASSERT_EQ(FirstDifference(data, text), -1) << "length " << n;
        }
    }
}

TEST(CryptBuffer, ZeroBytesTurnNonZeroAndStaySo) {
    std::mt19937 rng(13);
    Bytes text = RandomBytes(rng, 4000, true);
    for (std::size_t i = 0; i < text.size(); i += 5) text[i] = 0;
    Bytes once = text;
    CryptBuffer("zero bytes", once.data(), static_cast<int32_t>(once.size()));
    Bytes twice = once;
    CryptBuffer("zero bytes", twice.data(), static_cast<int32_t>(twice.size()));
    std::size_t revived = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 0) {
            EXPECT_EQ(twice[i], text[i]) << "byte " << i;
        } else if (once[i] != 0) {
            ++revived;
            EXPECT_EQ(twice[i], once[i]) << "byte " << i << " went back to zero";
        }
    }
    // Key byte and keystream byte cancel only now and then.
    EXPECT_GT(revived, text.size() / 5 * 9 / 10);
}

TEST(CryptBuffer, ResultDependsOnTheRunLength) {
    std::mt19937 rng(14);
    const Bytes text = RandomBytes(rng, 2000, true);
    Bytes whole = text;
    CryptBuffer("length matters", whole.data(), 2000);
    Bytes halves = text;
    CryptBuffer("length matters", halves.data(), 1000);
    CryptBuffer("length matters", halves.data() + 1000, 1000);
    EXPECT_NE(whole, halves);
    EXPECT_NE(Bytes(whole.begin(), whole.begin() + 1000),
              Bytes(halves.begin(), halves.begin() + 1000));
}

// "abcde" and "bacde" weigh the same, so their keystreams agree and the results differ only
// where the key bytes differ: positions 0 and 1 of every period of keylen + 1 = 6 bytes. At
// position 5 the key's terminating zero takes part, the same for both.
TEST(CryptBuffer, KeyRepeatsEveryKeylenPlusOneBytes) {
    ASSERT_EQ(KeyWeight("abcde"), KeyWeight("bacde"));
    std::mt19937 rng(15);
    const Bytes text = RandomBytes(rng, 3000, true);
    Bytes a = text;
    Bytes b = text;
    CryptBuffer("abcde", a.data(), static_cast<int32_t>(a.size()));
    CryptBuffer("bacde", b.data(), static_cast<int32_t>(b.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(a[i] != b[i], i % 6 < 2) << "byte " << i;
    }
}

// The key ends at its first zero byte, and that zero takes part as a key byte of its own; what
// lies after it in memory is never read. Two buffers that agree up to and including the zero
// and differ after it must give the same bytes on every path (a vector path that loads key
// bytes in blocks could run past the terminator).
TEST(CryptBuffer, KeyBytesPastItsTerminatorAreNeverRead) {
    std::mt19937 rng(16);
    const Bytes text = RandomBytes(rng, 5000, false);
    const std::string one = std::string("abc\0", 4) + RandomKey(rng, 200);
    const std::string other = std::string("abc\0", 4) + RandomKey(rng, 200);
    ASSERT_NE(one, other);
    Bytes viaOne = text;
    Bytes viaOther = text;
    CryptBuffer(one.c_str(), viaOne.data(), static_cast<int32_t>(text.size()));
    CryptBuffer(other.c_str(), viaOther.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(FirstDifference(viaOne, viaOther), -1);
    EXPECT_EQ(FirstDifference(viaOne, ByReference("abc", text)), -1);
    for (const KeystreamPath path : EVERY_PATH) {
        if (!KeystreamPathAvailable(path)) continue;
        SCOPED_TRACE(PathName(path));
        EXPECT_EQ(FirstDifference(ByPath(path, one, text), ByPath(path, other, text)), -1);
    }
}

}  // namespace
