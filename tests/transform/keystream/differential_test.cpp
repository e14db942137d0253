// Every path against the literal reference, byte for byte.
#include <climits>
#include <utility>

#include "test_support.h"

namespace {

using KeystreamDifferential = EveryPath;

// Keys that reach the different branches: the shortest keys, key periods below, at and above a
// vector block, a large seed (short runs never leave the opening), weights that are negative
// or degenerate, and a key of high bytes as long as a host's key can be.
std::vector<std::string> VariedKeys() {
    std::mt19937 rng(1);
    return {"abc",
            "zzzzzzzz",
            "\xC0\xFF\x80\x81\x7F",
            std::string(15, 'k'),
            std::string(31, 'q') + "\xE9",
            std::string(33, '\x90'),
            "\x80\x80\x80",
            "\xEA\xEE\xE4",
            RandomKey(rng, static_cast<std::size_t>(KEY_CAPACITY), true)};
}

TEST_P(KeystreamDifferential, EveryLengthUpTo3000) {
    std::mt19937 rng(2);
    const std::vector<std::string> keys = VariedKeys();
    for (int32_t n = 0; n <= 3000; ++n) {
        const std::string& key = keys[static_cast<std::size_t>(n) % keys.size()];
        const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), n % 2 == 0);
        const Bytes got = ByPath(GetParam(), key, data);
        const Bytes want = ByReference(key, data);
        ASSERT_EQ(FirstDifference(got, want), -1) << "length " << n << ", key " << n % keys.size();
    }
}

TEST_P(KeystreamDifferential, EveryKeyOverShortAndBlockSizedLengths) {
    std::mt19937 rng(3);
    for (const std::string& key : VariedKeys()) {
        for (int32_t n = 0; n <= 200; ++n) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), false);
            ASSERT_EQ(FirstDifference(ByPath(GetParam(), key, data), ByReference(key, data)), -1)
                << "length " << n << ", key of " << key.size();
        }
    }
}

// Keys of up to 31 bytes (a period of 32 bytes or less, with the terminating zero) are repeated
// into the key ring by the wider units' byte shuffle, from one table up to 15 bytes and from two
// above, and longer keys by copies: every key length on all sides of that, over runs that fill
// the ring in part, whole and past its end, and over a long run, whose ring is longer. Each key
// sits in a block of its own length, so that reading a byte past its terminating zero is out of
// bounds (and caught under AddressSanitizer).
TEST_P(KeystreamDifferential, EveryShortKeyLengthOverRunsThatFillTheKeyRing) {
    std::mt19937 rng(8);
    std::vector<int32_t> lengths;
    for (int32_t n = 16; n <= 300; ++n) lengths.push_back(n);
    for (const int32_t n : {1000, 1041, 4096, 16384 + 100}) lengths.push_back(n);
    for (std::size_t keylen = KEY_MIN_LENGTH; keylen <= 33; ++keylen) {
        const std::string key = RandomKey(rng, keylen);
        const std::vector<char> block(key.c_str(), key.c_str() + keylen + 1);
        for (const int32_t n : lengths) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), false);
            Bytes got = data;
            ApplyKeystreamPart(GetParam(), got.data(), block.data(), n, n);
            ASSERT_EQ(FirstDifference(got, ByReference(key, data)), -1)
                << "length " << n << ", key of " << keylen;
        }
    }
}

// A run that reaches no further than the key's terminating zero reads its key bytes from the
// key itself; one byte longer, it wraps to the key's start.
TEST_P(KeystreamDifferential, RunsEndingAroundTheKeysEnd) {
    std::mt19937 rng(13);
    for (const std::size_t keylen : {40u, 100u, 1000u, 1024u}) {
        const std::string key = RandomKey(rng, keylen);
        for (std::size_t n = keylen - 1; n <= keylen + 3; ++n) {
            const Bytes data = RandomBytes(rng, n, false);
            ASSERT_EQ(FirstDifference(ByPath(GetParam(), key, data), ByReference(key, data)), -1)
                << "length " << n << ", key of " << keylen;
        }
    }
}

// A run shorter than a block takes one register from 8 bytes on, its first and last 8 bytes
// loaded as two halves that overlap. Every such length, under keys of every length up to past
// the run (a shorter key comes round again within it, its terminating zero too; a key of fewer
// than three characters is transformed all the same here) and under keys whose seed is so low
// that the running sum turns negative within the run. Data and key each sit in a block of their
// own length, so that a read past either is out of bounds (and caught under AddressSanitizer).
TEST_P(KeystreamDifferential, RunsShorterThanABlockUnderKeysOfEveryLength) {
    std::mt19937 rng(15);
    std::vector<std::string> keys;
    for (std::size_t keylen = 0; keylen <= 20; ++keylen) keys.push_back(RandomKey(rng, keylen));
    constexpr int32_t LOW_SEED = 16 * 17 / 2;  // more than any short run's sum
    for (int found = 0; found < 8;) {
        std::string key = RandomKey(rng, KEY_MIN_LENGTH + rng() % 13);
        const int32_t rest = ReferenceSeedRestWith(BuiltInKeystreamConstants(), key.c_str());
        if (rest >= 0 && rest <= LOW_SEED) {
            keys.push_back(std::move(key));
            ++found;
        }
    }
    for (const std::string& key : keys) {
        const std::vector<char> block(key.c_str(), key.c_str() + key.size() + 1);
        for (int32_t n = 0; n <= 17; ++n) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), n % 3 == 0);
            Bytes got = data;
            ApplyKeystreamPart(GetParam(), got.data(), block.data(), n, n);
            ASSERT_EQ(FirstDifference(got, ByReference(key, data)), -1)
                << "length " << n << ", key of " << key.size();
        }
    }
}

TEST_P(KeystreamDifferential, RandomKeysAroundTheKeyCapacityOverRandomLengths) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> keyLength(KEY_CAPACITY - 24, KEY_CAPACITY + 76);
    std::uniform_int_distribution<int> dataLength(0, 40000);
    for (int round = 0; round < 40; ++round) {
        const std::string key = RandomKey(rng, static_cast<std::size_t>(keyLength(rng)), round % 2);
        const Bytes data = RandomBytes(rng, static_cast<std::size_t>(dataLength(rng)), false);
        ASSERT_EQ(FirstDifference(ByPath(GetParam(), key, data), ByReference(key, data)), -1)
            << "round " << round;
    }
}

TEST_P(KeystreamDifferential, RandomLongRuns) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> keyLength(KEY_MIN_LENGTH, KEY_CAPACITY + 76);
    std::uniform_int_distribution<int> dataLength(1 << 20, 6 << 20);
    for (int round = 0; round < 3; ++round) {
        const std::string key = RandomKey(rng, static_cast<std::size_t>(keyLength(rng)));
        const Bytes data = RandomBytes(rng, static_cast<std::size_t>(dataLength(rng)), false);
        ASSERT_EQ(FirstDifference(ByPath(GetParam(), key, data), ByReference(key, data)), -1)
            << "round " << round << ", length " << data.size();
    }
}

// Long runs are mixed with one stored period of the keystream (STREAM_MODULUS bytes once the
// dividend is negative): lengths around the switch to it and around multiples of the period,
// with keys whose period is shorter than, equal to and far longer than a block.
TEST_P(KeystreamDifferential, LongRunsAroundTheStreamPeriod) {
    std::mt19937 rng(8);
    const std::string keys[] = {"abc", std::string(31, 'w'),
                                RandomKey(rng, static_cast<std::size_t>(KEY_CAPACITY), true)};
    const int32_t m = STREAM_MODULUS;
    const int32_t lengths[] = {2 * m - 33, 2 * m + 1,  2 * m + 31, 2 * m + 64,
                               3 * m,      3 * m + 17, 5 * m - 1,  7 * m + 100};
    for (const std::string& key : keys) {
        for (const int32_t n : lengths) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), false);
            ASSERT_EQ(FirstDifference(ByPath(GetParam(), key, data), ByReference(key, data)), -1)
                << "length " << n << ", key of " << key.size();
        }
    }
}

// Whether the update's dividend i - length + s - 1 falls below -2^31 (and wraps) within the
// first `count` bytes: proof that a case below reaches the wrapping branch.
bool DividendWraps(const std::string& key, int32_t length, int32_t count) {
    int64_t s = (ReferenceKeyWeight(key.c_str()) / SEED_DIVISOR - 1) % STREAM_MODULUS + 1;
    for (int64_t i = 0; i < count; ++i) {
        int64_t dividend = i - length + s - 1;
        if (dividend < INT32_MIN) return true;
        s = dividend % STREAM_MODULUS + 1;
    }
    return false;
}

// A run within STREAM_MODULUS of 2^31 bytes can wrap the dividend in its first bytes. Such a
// run cannot be allocated here, but its start can be transformed alone: far past its first
// STREAM_MODULUS bytes (where the dividend may wrap), and a few hundred bytes past them, which
// the vector paths take on from where the scalar opening stopped.
TEST_P(KeystreamDifferential, StartOfRunsNear2GiB) {
    std::mt19937 rng(6);
    const std::vector<std::string> keys = VariedKeys();
    const int32_t counts[] = {3 * STREAM_MODULUS, STREAM_MODULUS + 700};
    const int32_t lengths[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 1000,
                               INT32_MAX - STREAM_MODULUS + 7, INT32_MAX - 2 * STREAM_MODULUS};
    bool wrapped = false;
    for (int32_t count : counts) {
        for (int32_t length : lengths) {
            for (const std::string& key : keys) {
                wrapped = wrapped || DividendWraps(key, length, count);
                const Bytes data = RandomBytes(rng, static_cast<std::size_t>(count), false);
                Bytes got = data;
                ApplyKeystreamPart(GetParam(), got.data(), key.c_str(), length, count);
                Bytes want = data;
                ReferenceApplyKeystreamPart(want.data(), key.c_str(), length, count);
                ASSERT_EQ(FirstDifference(got, want), -1)
                    << "count " << count << ", length " << length << ", key of " << key.size();
            }
        }
    }
    EXPECT_TRUE(wrapped) << "no case reached a wrapping dividend";
}

// Long runs mix most of their bytes with a stored period of the keystream, block by block from
// the first cache line boundary of the data; the bytes before it go one by one. Every placement
// of the data within a line, under a key whose period is not a divisor of the line.
TEST_P(KeystreamDifferential, LongRunsAtEveryPlacementInACacheLine) {
    std::mt19937 rng(12);
    const std::string key = RandomKey(rng, 10);
    const int32_t length = 2 * STREAM_MODULUS + 300;
    const Bytes buffer = RandomBytes(rng, static_cast<std::size_t>(length) + 64, false);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        Bytes got = buffer;
        ApplyKeystreamPart(GetParam(), got.data() + offset, key.c_str(), length, length);
        Bytes want = buffer;
        ReferenceApplyKeystream(want.data() + offset, key.c_str(), length);
        ASSERT_EQ(FirstDifference(got, want), -1) << "offset " << offset;
    }
}

// The weight is summed in closed form and by units; the reference adds one byte at a time, and
// both wrap as two's complement. Every key length up to past the handler's capacity, bytes low
// and high, and lengths where the sum of positions passes 2^31 and 2^32.
TEST_P(KeystreamDifferential, KeyWeightAtEveryKeyLength) {
    std::mt19937 rng(9);
    for (std::size_t n = 0; n <= 1100; ++n) {
        for (const bool high : {false, true}) {
            const std::string key = RandomKey(rng, n, high);
            ASSERT_EQ(KeyWeightThrough(GetParam(), key.c_str()), ReferenceKeyWeight(key.c_str()))
                << "key of " << n << (high ? " high" : " low") << " bytes";
        }
    }
    for (const std::size_t n : {65536u, 65537u, 92681u, 92682u, 92683u, 200000u}) {
        const std::string key = RandomKey(rng, n, n % 2 == 1);
        ASSERT_EQ(KeyWeightThrough(GetParam(), key.c_str()), ReferenceKeyWeight(key.c_str()))
            << "key of " << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KeystreamDifferential, testing::ValuesIn(EVERY_PATH),
                         PathParamName);

// The entry points choose their path by length and processor; around each switch (scalar to
// vector, the closed form's end just past 1 KiB, AVX2 to AVX-512, the ring's and the stored
// period's sizes, and back to AVX2) they must agree with the reference too.
TEST(KeystreamEntryPoints, MatchReferenceAcrossPathSwitch) {
    std::mt19937 rng(7);
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (const int32_t edge : {1024, 2048, 16384, 65536}) {
        for (int32_t n = edge - 70; n <= edge + 70; ++n) lengths.push_back(n);
    }
    // The last switch (8 MiB) from each side only: each length is megabytes through the
    // reference.
    lengths.push_back((8 << 20) - 1);
    lengths.push_back(8 << 20);
    for (const int32_t n : lengths) {
        const std::string key = RandomKey(rng, static_cast<std::size_t>(KEY_MIN_LENGTH + n % 40));
        const Bytes data = RandomBytes(rng, static_cast<std::size_t>(n), false);
        Bytes viaCrypt = data;
        CryptBuffer(key.c_str(), viaCrypt.data(), n);
        Bytes viaApply = data;
        ApplyKeystream(viaApply.data(), key.c_str(), n);
        const Bytes want = ByReference(key, data);
        ASSERT_EQ(viaCrypt, want) << "length " << n;
        ASSERT_EQ(viaApply, want) << "length " << n;
    }
}

}  // namespace
