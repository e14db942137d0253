// Keys measured in a buffer of their own (the host's block): the length and seed found in one
// pass, every byte before the capacity and none after it, and the transform under a key of
// which only the bytes the run reaches were copied.
#include <cstring>

#include "test_support.h"

namespace {

int32_t ReferenceSeedRest(const std::string& key) {
    return ReferenceSeedRestWith(BuiltInKeystreamConstants(), key.c_str());
}

// The buffer is exactly `capacity` bytes long, so that a read past it is a read past the end of
// its allocation (which the sanitizer build reports). Where the key is shorter, a zero follows
// it and then bytes that must not count.
Bytes Buffer(const std::string& key, std::size_t capacity, std::mt19937& rng) {
    Bytes buffer = RandomBytes(rng, capacity, true);
    const std::size_t kept = key.size() < capacity ? key.size() : capacity;
    std::memcpy(buffer.data(), key.data(), kept);
    if (kept < capacity) buffer[kept] = 0;
    return buffer;
}

class MeasuredKey : public EveryPath {};

// Lengths around each unit's block and the four-block stride, and the cases where the zero
// falls in the last bytes, which the units read as an overlapping block.
TEST_P(MeasuredKey, LengthAndSeedMatchTheKeyCutAtTheCapacityOrItsZero) {
    std::mt19937 rng(41);
    const std::size_t lengths[] = {0,  1,  2,  3,   7,   15,  16,  17,  31,  32,  33,  47,
                                   63, 64, 65, 127, 128, 129, 130, 200, 255, 256, 257, 1024};
    for (const std::size_t length : lengths) {
        for (const bool high : {false, true}) {
            const std::string key = RandomKey(rng, length, high);
            for (const std::size_t capacity :
                 {length, length + 1, length + 5, length + 40, length / 2, length - length / 3}) {
                if (capacity == 0) continue;
                SCOPED_TRACE(testing::Message() << "length " << length << " capacity " << capacity
                                                << (high ? " high" : ""));
                const Bytes buffer = Buffer(key, capacity, rng);
                const std::string effective = key.substr(0, capacity);
                const KeystreamKey measured = MeasureKeyThrough(
                    GetParam(), buffer.data(), static_cast<int32_t>(buffer.size()));
                EXPECT_EQ(measured.length, static_cast<int32_t>(effective.size()));
                if (effective.size() >= 3) {
                    EXPECT_EQ(measured.seedRest, ReferenceSeedRest(effective));
                }
            }
        }
    }
}

// Short keys are read a word at a time: the bytes next to the end that a word's arithmetic
// could confuse with it (0x01 borrows, 0x80 and 0xFF have the top bit, 0x7F carries) just
// before the zero, the zero at each place in a word, and 0x01 bytes after it.
TEST_P(MeasuredKey, TheEndIsFoundWhereverItFallsInAWord) {
    const unsigned char neighbours[] = {0x01, 0x7F, 0x80, 0x81, 0xFF};
    for (const unsigned char before : neighbours) {
        for (std::size_t length = 0; length <= 13; ++length) {
            for (const std::size_t capacity :
                 {length + 1, length + 2, length + 4, std::size_t{15}}) {
                if (capacity <= length) continue;
                SCOPED_TRACE(testing::Message() << "byte " << int{before} << " length " << length
                                                << " capacity " << capacity);
                Bytes buffer(capacity, 0x01);
                for (std::size_t i = 0; i < length; ++i) {
                    buffer[i] = i % 2 == 0 ? before : static_cast<unsigned char>('k' + i);
                }
                if (length > 0) buffer[length - 1] = before;
                buffer[length] = 0;
                const std::string key(buffer.begin(), buffer.begin() + static_cast<long>(length));
                const KeystreamKey measured = MeasureKeyThrough(
                    GetParam(), buffer.data(), static_cast<int32_t>(buffer.size()));
                EXPECT_EQ(measured.length, static_cast<int32_t>(length));
                if (length >= 3) {
                    EXPECT_EQ(measured.seedRest, ReferenceSeedRest(key));
                }
            }
        }
    }
}

TEST_P(MeasuredKey, DegenerateKeysGetTheirOwnSeed) {
    for (const char* key : {"\xFF\xFF\xFE", "\xEA\xEE\xE4", "\xD0\xBA\xD0\xB0\xD1\x88\xD0\xB0"}) {
        SCOPED_TRACE(key);
        const auto n = static_cast<int32_t>(std::strlen(key));
        const Bytes buffer(key, key + n);
        EXPECT_EQ(MeasureKeyThrough(GetParam(), buffer.data(), n).seedRest, ReferenceSeedRest(key));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MeasuredKey, testing::ValuesIn(EVERY_PATH), PathParamName);

TEST(MeasuredKey, NothingToMeasureIsAKeyTooShortToTransform) {
    EXPECT_EQ(MeasureKey(nullptr, 0).length, 0);
    const unsigned char bytes[] = {'a', 'b', 'c'};
    EXPECT_EQ(MeasureKey(bytes, -4).length, 0);
}

// The transform reads key byte j only below both the key's length + 1 and the run's length:
// a key copied only that far (the rest of its buffer other bytes) gives the reference's bytes,
// across the scalar runs, each unit's threshold and keys shorter and longer than the run.
TEST(CryptMeasured, AKeyCopiedAsFarAsTheRunReachesGivesTheReferenceBytes) {
    std::mt19937 rng(42);
    for (const std::size_t keylen : {3u, 5u, 8u, 13u, 20u, 40u, 100u, 1024u}) {
        const std::string key = RandomKey(rng, keylen);
        const KeystreamKey measured = MeasureKey(reinterpret_cast<const unsigned char*>(key.data()),
                                                 static_cast<int32_t>(key.size()));
        for (int32_t length = 0; length <= 1100; length += length < 200 ? 1 : 37) {
            SCOPED_TRACE(testing::Message() << "key " << keylen << " run " << length);
            Bytes copy = RandomBytes(rng, keylen + 1, true);
            const std::size_t reached = static_cast<std::size_t>(length) < keylen + 1
                                            ? static_cast<std::size_t>(length)
                                            : keylen + 1;
            std::memcpy(copy.data(), key.c_str(), reached);
            const Bytes text = RandomBytes(rng, static_cast<std::size_t>(length), false);
            Bytes data = text;
            CryptMeasured(copy.data(), measured, data.data(), length);
            Bytes expected = text;
            ReferenceCryptBuffer(key.c_str(), expected.data(), length);
            ASSERT_EQ(FirstDifference(data, expected), -1);
        }
    }
}

TEST(CryptMeasured, KeysShorterThanThreeLeaveDataUnchanged) {
    const unsigned char key[] = {'a', 'b', 0};
    const Bytes text = {1, 2, 3, 4, 5};
    Bytes data = text;
    CryptMeasured(key, MeasureKey(key, 3), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, text);
}

}  // namespace
