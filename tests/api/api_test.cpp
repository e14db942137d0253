// The public C API against the transform it wraps: the committed vectors through every entry
// point, the key and data rules of the host, run-time constants and profiles against the
// transform's own seeded form, windows against whole values, and every error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/hostcrypt.h"
#include "tests/transform/keystream/vector_file.h"
#include "transform/keystream/keystream.h"
#include "transform/keystream/run_time_constants.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(std::mt19937& rng, size_t size, bool zeroFree) {
    std::uniform_int_distribution<int> byte(zeroFree ? 1 : 0, 255);
    Bytes bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(rng));
    return bytes;
}

std::string RandomKey(std::mt19937& rng, size_t size) {
    const Bytes bytes = RandomBytes(rng, size, true);
    return std::string(bytes.begin(), bytes.end());
}

// The transform's own answer: the library's entry point under the key cut as the host cuts it.
Bytes Transformed(Bytes data, const std::string& key) {
    const std::string used = key.substr(0, 1024);
    CryptBuffer(used.c_str(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

hostcrypt_profile OwnProfile(const std::string& key) {
    return hostcrypt_profile{STREAM_MODULUS,
                             SeedRestWith(BuiltInKeystreamConstants(), key.c_str()) + 1, -1};
}

// Transforms `data` through a key in windows of `piece` bytes.
int CryptInPieces(const hostcrypt_key& key, Bytes* data, size_t piece) {
    for (size_t at = 0; at < data->size(); at += piece) {
        const size_t count = std::min(piece, data->size() - at);
        const int result = hostcrypt_key_crypt_window(&key, data->data() + at, data->size(), at,
                                                      count, HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr);
        if (result != HOSTCRYPT_OK) return result;
    }
    return HOSTCRYPT_OK;
}

// Every committed vector, through each way in: one call, a key measured once, the built-in
// constants given explicitly, the key's own profile, and windows of several sizes.
TEST(CApi, CommittedVectorsThroughEveryEntryPoint) {
    const KeystreamVectorFile file = ReadCommittedKeystreamVectors();
    ASSERT_EQ(file.error, "");
    ASSERT_FALSE(file.vectors.empty());
    const hostcrypt_constants builtIn = hostcrypt_builtin_constants();
    for (const KeystreamVector& v : file.vectors) {
        SCOPED_TRACE(v.name);
        const std::string key(v.key.c_str());  // the host's key ends at its first zero byte
        const bool usable = key.size() >= 3;
        // ApplyKeystream vectors transform under keys the host refuses to use; the API refuses
        // them as the host's CryptBuffer would leave the data alone.
        const Bytes expected = v.function == 'C' ? v.expected : v.data;
        const int want = usable ? HOSTCRYPT_OK : HOSTCRYPT_ERROR_KEY_SHORT;

        Bytes data = v.data;
        EXPECT_EQ(hostcrypt_crypt(data.data(), data.size(), v.key.data(), v.key.size(),
                                  HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr),
                  want);
        EXPECT_EQ(data, usable ? expected : v.data);

        data = v.data;
        EXPECT_EQ(hostcrypt_crypt_constants(data.data(), data.size(), v.key.data(), v.key.size(),
                                            &builtIn, HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr),
                  want);
        EXPECT_EQ(data, usable ? expected : v.data);

        hostcrypt_key k;
        ASSERT_EQ(hostcrypt_key_init(&k, v.key.data(), v.key.size()), want);
        if (!usable) {
            EXPECT_EQ(hostcrypt_key_length(&k), 0u);
            continue;
        }
        EXPECT_EQ(hostcrypt_key_length(&k), key.size());
        data = v.data;
        EXPECT_EQ(
            hostcrypt_key_crypt(&k, data.data(), data.size(), HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr),
            HOSTCRYPT_OK);
        EXPECT_EQ(data, expected);
        for (const size_t piece : {1u, 7u, 64u, 1000u}) {
            data = v.data;
            EXPECT_EQ(CryptInPieces(k, &data, piece), HOSTCRYPT_OK);
            EXPECT_EQ(data, expected) << "windows of " << piece;
        }

        const hostcrypt_profile own = OwnProfile(key);
        data = v.data;
        EXPECT_EQ(hostcrypt_crypt_profile(data.data(), data.size(), v.key.data(), v.key.size(),
                                          &own, HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr),
                  HOSTCRYPT_OK);
        EXPECT_EQ(data, expected);
        hostcrypt_key_wipe(&k);
    }
}

// What counts of a key: its first 1024 bytes, up to its first zero byte, and at least three.
TEST(CApi, KeysAreCutAsTheHostCutsThem) {
    std::mt19937 rng(7);
    const Bytes data = RandomBytes(rng, 300, true);
    const std::string longKey = RandomKey(rng, 1500);
    struct Case {
        const char* name;
        std::string given;
        std::string counts;  // empty: refused as short
    };
    const Case cases[] = {
        {"three characters", "abc", "abc"},
        {"two characters", "ab", ""},
        {"empty", "", ""},
        {"zero after two", std::string("ab\0cdef", 7), ""},
        {"zero after three", std::string("abc\0def", 7), "abc"},
        {"exactly 1024", longKey.substr(0, 1024), longKey.substr(0, 1024)},
        {"1025 bytes", longKey.substr(0, 1025), longKey.substr(0, 1024)},
        {"1500 bytes", longKey, longKey.substr(0, 1024)},
        {"zero at 1024 of 1500", longKey.substr(0, 1024) + std::string(1, '\0') + "x",
         longKey.substr(0, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got = data;
        const int result =
            hostcrypt_crypt(got.data(), got.size(), c.given.data(), c.given.size(), 0, nullptr);
        if (c.counts.empty()) {
            EXPECT_EQ(result, HOSTCRYPT_ERROR_KEY_SHORT);
            EXPECT_EQ(got, data);
        } else {
            EXPECT_EQ(result, HOSTCRYPT_OK);
            EXPECT_EQ(got, Transformed(data, c.counts));
        }
    }
}

// A zero byte is refused wherever it lies, naming where, with the data untouched; the flag lets
// it through. An empty value is fine with any usable key.
TEST(CApi, ZeroBytesAreRefusedSayingWhereUnlessAllowed) {
    std::mt19937 rng(11);
    hostcrypt_key key;
    ASSERT_EQ(hostcrypt_key_init(&key, "secret", 6), HOSTCRYPT_OK);
    for (const size_t size : {1u, 2u, 16u, 33u, 1000u}) {
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
            Bytes data = RandomBytes(rng, size, true);
            data[at] = 0;
            if (at + 1 < size) data[size - 1] = 0;  // only the first counts
            const Bytes before = data;
            size_t where = 12345;
            EXPECT_EQ(hostcrypt_key_crypt(&key, data.data(), data.size(), 0, &where),
                      HOSTCRYPT_ERROR_ZERO_BYTE);
            EXPECT_EQ(where, at);
            EXPECT_EQ(data, before);
            EXPECT_EQ(hostcrypt_key_crypt(&key, data.data(), data.size(), 0, nullptr),
                      HOSTCRYPT_ERROR_ZERO_BYTE);
            EXPECT_EQ(hostcrypt_key_crypt(&key, data.data(), data.size(),
                                          HOSTCRYPT_ALLOW_ZERO_BYTES, nullptr),
                      HOSTCRYPT_OK);
            EXPECT_EQ(data, Transformed(before, "secret"));
        }
    }
    // In a window, the offset is the value's.
    Bytes data = RandomBytes(rng, 100, true);
    data[70] = 0;
    size_t where = 0;
    EXPECT_EQ(hostcrypt_key_crypt_window(&key, data.data() + 60, 100, 60, 20, 0, &where),
              HOSTCRYPT_ERROR_ZERO_BYTE);
    EXPECT_EQ(where, 70u);
    EXPECT_EQ(hostcrypt_key_crypt(&key, nullptr, 0, 0, nullptr), HOSTCRYPT_OK);
}

// Constants given at run time and profiles give the transform's own seeded bytes, whatever the
// modulus (the vector units' 16-bit lanes and beyond them, this build's own with another seed)
// and whatever the seed at the ends of its range.
TEST(CApi, RunTimeConstantsAndProfilesMatchTheSeededTransform) {
    std::mt19937 rng(23);
    const hostcrypt_constants constants[] = {
        {WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS},
        {1 << 20, 7, STREAM_MODULUS},  // this build's modulus, another seed
        {4096, 3, 4093},
        {1 << 30, 1, 2147483647},
        {1, 1, 1},
        {65536, 1, 256},
        {100, 1000, 32768},
    };
    const size_t lengths[] = {1, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 1024, 1500, 5000};
    for (const hostcrypt_constants& c : constants) {
        const KeystreamConstants kc{c.weight_floor, c.seed_divisor, c.stream_modulus};
        for (const size_t keyLength : {3u, 8u, 40u, 1024u}) {
            const std::string key = RandomKey(rng, keyLength);
            hostcrypt_key k;
            ASSERT_EQ(hostcrypt_key_init_constants(&k, key.data(), key.size(), &c), HOSTCRYPT_OK);
            for (const size_t length : lengths) {
                SCOPED_TRACE(testing::Message() << "modulus " << c.stream_modulus << " key "
                                                << keyLength << " length " << length);
                const Bytes data = RandomBytes(rng, length, true);
                Bytes want = data;
                CryptBufferWith(kc, key.c_str(), want.data(), static_cast<int32_t>(length));
                Bytes got = data;
                ASSERT_EQ(hostcrypt_key_crypt(&k, got.data(), got.size(), 0, nullptr),
                          HOSTCRYPT_OK);
                EXPECT_EQ(got, want);
                got = data;
                ASSERT_EQ(CryptInPieces(k, &got, 37), HOSTCRYPT_OK);
                EXPECT_EQ(got, want);
            }
        }
    }
    for (const int32_t modulus : {1, 2, 255, 4093, 32749, 32767, 65521, 2147483647}) {
        for (const int32_t seed : {0, 1, modulus / 2, modulus - 1, modulus}) {
            const hostcrypt_profile profile{modulus, seed, -1};
            const std::string key = RandomKey(rng, 9);
            hostcrypt_key k;
            ASSERT_EQ(hostcrypt_key_init_profile(&k, key.data(), key.size(), &profile),
                      HOSTCRYPT_OK);
            for (const size_t length : lengths) {
                SCOPED_TRACE(testing::Message()
                             << "modulus " << modulus << " seed " << seed << " length " << length);
                const Bytes data = RandomBytes(rng, length, true);
                Bytes want = data;
                ApplySeededKeystream(want.data(), key.c_str(), static_cast<int32_t>(length),
                                     modulus, seed - 1);
                Bytes got = data;
                ASSERT_EQ(hostcrypt_key_crypt(&k, got.data(), got.size(), 0, nullptr),
                          HOSTCRYPT_OK);
                EXPECT_EQ(got, want);
                got = data;
                ASSERT_EQ(CryptInPieces(k, &got, 100), HOSTCRYPT_OK);
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Every refusal leaves the data as it was and, for a key that could not be set up, every later
// transform under it fails the same way.
TEST(CApi, OutOfRangeInputIsRefusedWithItsOwnResult) {
    Bytes data = {'d', 'a', 't', 'a'};
    const Bytes before = data;
    const hostcrypt_constants badConstants[] = {
        {0, 1, 1}, {(1 << 30) + 1, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, -5, 1}, {1, 1, -1}};
    for (const hostcrypt_constants& c : badConstants) {
        EXPECT_NE(hostcrypt_constants_problem(&c), nullptr);
        hostcrypt_key k;
        EXPECT_EQ(hostcrypt_key_init_constants(&k, "secret", 6, &c), HOSTCRYPT_ERROR_CONSTANTS);
        EXPECT_EQ(hostcrypt_key_crypt(&k, data.data(), data.size(), 0, nullptr),
                  HOSTCRYPT_ERROR_KEY_SHORT);
        EXPECT_EQ(hostcrypt_crypt_constants(data.data(), data.size(), "secret", 6, &c, 0, nullptr),
                  HOSTCRYPT_ERROR_CONSTANTS);
    }
    const hostcrypt_profile badProfiles[] = {
        {0, 0, -1}, {-3, 0, -1}, {100, -1, -1}, {100, 101, -1}, {100, 5, -2}};
    for (const hostcrypt_profile& p : badProfiles) {
        EXPECT_NE(hostcrypt_profile_problem(&p), nullptr);
        EXPECT_EQ(hostcrypt_crypt_profile(data.data(), data.size(), "secret", 6, &p, 0, nullptr),
                  HOSTCRYPT_ERROR_PROFILE);
    }
    // Each problem names the field at fault, so that a binding can say which.
    const hostcrypt_profile modulusZero{0, 0, -1}, seedOver{100, 101, -1}, lengthBelow{100, 5, -2};
    EXPECT_STREQ(hostcrypt_profile_problem(&modulusZero),
                 "STREAM_MODULUS must be a positive number");
    EXPECT_STREQ(hostcrypt_profile_problem(&seedOver),
                 "SEED must lie between 0 and STREAM_MODULUS");
    EXPECT_STREQ(hostcrypt_profile_problem(&lengthBelow),
                 "CERTAIN_LENGTH must be a byte count or -1 (any)");
    const hostcrypt_profile usable[] = {{1, 0, -1}, {1, 1, 0}, {2147483647, 2147483647, -1}};
    for (const hostcrypt_profile& p : usable) {
        EXPECT_EQ(hostcrypt_profile_problem(&p), nullptr);
        Bytes copy = data;
        EXPECT_EQ(hostcrypt_crypt_profile(copy.data(), copy.size(), "secret", 6, &p, 0, nullptr),
                  HOSTCRYPT_OK);
    }
    EXPECT_NE(hostcrypt_profile_problem(nullptr), nullptr);
    hostcrypt_key k;
    ASSERT_EQ(hostcrypt_key_init(&k, "secret", 6), HOSTCRYPT_OK);
    EXPECT_EQ(hostcrypt_key_crypt(nullptr, data.data(), data.size(), 0, nullptr),
              HOSTCRYPT_ERROR_ARGUMENT);
    EXPECT_EQ(hostcrypt_key_crypt(&k, nullptr, 4, 0, nullptr), HOSTCRYPT_ERROR_ARGUMENT);
    EXPECT_EQ(hostcrypt_key_init(nullptr, "secret", 6), HOSTCRYPT_ERROR_ARGUMENT);
    EXPECT_EQ(hostcrypt_crypt(data.data(), data.size(), nullptr, 6, 0, nullptr),
              HOSTCRYPT_ERROR_ARGUMENT);
    // Longer than the transform counts: refused before a byte is read.
    EXPECT_EQ(hostcrypt_key_crypt(&k, data.data(), size_t{1} << 31, 0, nullptr),
              HOSTCRYPT_ERROR_TOO_LONG);
    // A window must lie inside its value.
    EXPECT_EQ(hostcrypt_key_crypt_window(&k, data.data(), 4, 3, 2, 0, nullptr),
              HOSTCRYPT_ERROR_ARGUMENT);
    EXPECT_EQ(hostcrypt_key_crypt_window(&k, data.data(), 4, 5, 0, 0, nullptr),
              HOSTCRYPT_ERROR_ARGUMENT);
    EXPECT_EQ(hostcrypt_key_crypt_window(&k, data.data(), 4, 4, 0, 0, nullptr), HOSTCRYPT_OK);
    EXPECT_EQ(data, before);
}

// A profile settles values up to its certain length: longer ones are transformed unless the
// caller asks for certainty.
TEST(CApi, RequireCertainRefusesValuesLongerThanTheProfileSettles) {
    const hostcrypt_profile profile{4093, 17, 10};
    hostcrypt_key k;
    ASSERT_EQ(hostcrypt_key_init_profile(&k, "secret", 6, &profile), HOSTCRYPT_OK);
    EXPECT_EQ(hostcrypt_key_certain_length(&k), 10);
    Bytes ten(10, 'a'), eleven(11, 'a');
    EXPECT_EQ(hostcrypt_key_crypt(&k, ten.data(), ten.size(), HOSTCRYPT_REQUIRE_CERTAIN, nullptr),
              HOSTCRYPT_OK);
    EXPECT_EQ(
        hostcrypt_key_crypt(&k, eleven.data(), eleven.size(), HOSTCRYPT_REQUIRE_CERTAIN, nullptr),
        HOSTCRYPT_ERROR_UNCERTAIN);
    EXPECT_EQ(eleven, Bytes(11, 'a'));
    EXPECT_EQ(hostcrypt_key_crypt(&k, eleven.data(), eleven.size(), 0, nullptr), HOSTCRYPT_OK);
    EXPECT_NE(eleven, Bytes(11, 'a'));
    hostcrypt_key plain;
    ASSERT_EQ(hostcrypt_key_init(&plain, "secret", 6), HOSTCRYPT_OK);
    EXPECT_EQ(hostcrypt_key_certain_length(&plain), -1);
}

std::string ParseConstants(const std::string& text, int* result, hostcrypt_constants* c,
                           size_t messageSize = 200) {
    std::vector<char> message(messageSize + 1, 'x');
    *result = hostcrypt_parse_constants(text.data(), text.size(), c, message.data(), messageSize);
    return *result == HOSTCRYPT_OK ? "" : std::string(message.data());
}

// The files the tool writes read back; a damaged one is refused naming its line, in a message
// cut to the caller's buffer.
TEST(CApi, ConstantsAndProfileTextsReadAsTheToolWritesThem) {
    hostcrypt_constants c{};
    int result = 0;
    EXPECT_EQ(ParseConstants("hostcrypt 1.1.0\nWEIGHT_FLOOR=4096\nSEED_DIVISOR=3\r\n"
                             "STREAM_MODULUS=4093\n",
                             &result, &c),
              "");
    EXPECT_EQ(result, HOSTCRYPT_OK);
    EXPECT_EQ(c.weight_floor, 4096);
    EXPECT_EQ(c.seed_divisor, 3);
    EXPECT_EQ(c.stream_modulus, 4093);
    struct Bad {
        const char* text;
        const char* saying;
    };
    const Bad bad[] = {
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=1\n", "STREAM_MODULUS is missing"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=x\nSTREAM_MODULUS=3\n", "line 2"},
        {"WEIGHT_FLOOR=2147483647\nSEED_DIVISOR=1\nSTREAM_MODULUS=3\n", "line 1"},
        {"WEIGHT_FLOOR=1\nWEIGHT_FLOOR=1\n", "given again"},
        {"nonsense", "line 1"},
    };
    for (const Bad& b : bad) {
        const std::string message = ParseConstants(b.text, &result, &c);
        EXPECT_EQ(result, HOSTCRYPT_ERROR_FORMAT) << b.text;
        EXPECT_NE(message.find(b.saying), std::string::npos) << message;
    }
    EXPECT_EQ(ParseConstants("nonsense", &result, &c, 5).size(), 4u);

    hostcrypt_profile p{};
    const std::string profile =
        "hostcrypt key profile\nSTREAM_MODULUS=4093\nSEED=1377\n"
        "CERTAIN_LENGTH=any\n";
    EXPECT_EQ(hostcrypt_parse_profile(profile.data(), profile.size(), &p, nullptr, 0),
              HOSTCRYPT_OK);
    EXPECT_EQ(p.stream_modulus, 4093);
    EXPECT_EQ(p.seed, 1377);
    EXPECT_EQ(p.certain_length, -1);
    const std::string wrong =
        "hostcrypt key profile\nSTREAM_MODULUS=10\nSEED=11\n"
        "CERTAIN_LENGTH=5\n";
    char message[100];
    EXPECT_EQ(hostcrypt_parse_profile(wrong.data(), wrong.size(), &p, message, sizeof message),
              HOSTCRYPT_ERROR_FORMAT);
    EXPECT_NE(std::string(message).find("line 3"), std::string::npos) << message;
}

// Files of a folder of the test's own, in the build tree where ctest starts it: the system's
// temporary folder is shared with other builds' runs, and under an emulated Windows there may be
// none.
std::filesystem::path FreshFolder(const char* name) {
    const std::filesystem::path folder = std::filesystem::current_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    ASSERT_TRUE(file) << "cannot write " << path;
}

TEST(CApi, FilesAreReadOrRefusedWithTheSystemsReason) {
    const std::filesystem::path where = FreshFolder("api-files");
    const std::string folder = where.string();
    const std::string good = folder + "/api-constants.txt";
    const std::string large = folder + "/api-large.txt";
    ASSERT_NO_FATAL_FAILURE(
        WriteFile(good, "WEIGHT_FLOOR=4096\nSEED_DIVISOR=3\nSTREAM_MODULUS=4093\n"));
    ASSERT_NO_FATAL_FAILURE(WriteFile(large, std::string(5000, '#')));
    hostcrypt_constants c{};
    char message[200] = "";
    EXPECT_EQ(hostcrypt_read_constants_file(good.c_str(), &c, message, sizeof message),
              HOSTCRYPT_OK);
    EXPECT_EQ(c.stream_modulus, 4093);
    EXPECT_EQ(
        hostcrypt_read_constants_file((folder + "/missing").c_str(), &c, message, sizeof message),
        HOSTCRYPT_ERROR_IO);
    EXPECT_NE(std::string(message).find("missing"), std::string::npos) << message;
    EXPECT_EQ(hostcrypt_read_constants_file(large.c_str(), &c, message, sizeof message),
              HOSTCRYPT_ERROR_FORMAT);
    hostcrypt_profile p{};
    EXPECT_EQ(hostcrypt_read_profile_file(good.c_str(), &p, message, sizeof message),
              HOSTCRYPT_ERROR_FORMAT);
    std::filesystem::remove_all(where);
}

TEST(CApi, VersionConstantsAndMessagesDescribeThisLibrary) {
    EXPECT_STREQ(hostcrypt_version(), HOSTCRYPT_VERSION);
    EXPECT_EQ(hostcrypt_version_number(), HOSTCRYPT_VERSION_NUMBER);
    const hostcrypt_constants c = hostcrypt_builtin_constants();
    EXPECT_EQ(c.weight_floor, WEIGHT_FLOOR);
    EXPECT_EQ(c.seed_divisor, SEED_DIVISOR);
    EXPECT_EQ(c.stream_modulus, STREAM_MODULUS);
    std::vector<std::string> seen;
    for (int result = HOSTCRYPT_OK; result <= HOSTCRYPT_ERROR_MEMORY; ++result) {
        const std::string text = hostcrypt_strerror(result);
        EXPECT_FALSE(text.empty());
        for (const std::string& other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    EXPECT_STREQ(hostcrypt_strerror(-1), "unknown result");
    EXPECT_STREQ(hostcrypt_strerror(999), "unknown result");
}

// A key is only read once set up: threads sharing one give each value its own bytes.
TEST(CApi, ThreadsShareOneKey) {
    // Wine under qemu keeps one descriptor table for all of a process's threads.
    if (const char* why = std::getenv("HOSTCRYPT_SINGLE_THREAD_ONLY")) GTEST_SKIP() << why;
    hostcrypt_key key;
    ASSERT_EQ(hostcrypt_key_init(&key, "shared key", 10), HOSTCRYPT_OK);
    std::mt19937 rng(5);
    std::vector<Bytes> values;
    for (size_t i = 0; i < 64; ++i) values.push_back(RandomBytes(rng, 1 + i * 37, true));
    std::vector<std::vector<Bytes>> results(4, values);
    std::vector<std::thread> threads;
    for (auto& mine : results) {
        threads.emplace_back([&key, &mine] {
            for (int round = 0; round < 20; ++round) {
                for (Bytes& v : mine) hostcrypt_key_crypt(&key, v.data(), v.size(), 0, nullptr);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Twenty passes: an even number, so every value is back where it started.
    for (const auto& mine : results) EXPECT_EQ(mine, values);
}

TEST(CApi, WipeClearsTheKey) {
    hostcrypt_key key;
    ASSERT_EQ(hostcrypt_key_init(&key, "wipe me", 7), HOSTCRYPT_OK);
    hostcrypt_key_wipe(&key);
    EXPECT_EQ(hostcrypt_key_length(&key), 0u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&key);
    EXPECT_EQ(std::memchr(bytes, 'w', sizeof key), nullptr);
    Bytes data = {'x', 'y', 'z'};
    EXPECT_EQ(hostcrypt_key_crypt(&key, data.data(), data.size(), 0, nullptr),
              HOSTCRYPT_ERROR_KEY_SHORT);
}

}  // namespace
