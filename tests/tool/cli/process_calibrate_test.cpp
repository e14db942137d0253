// From a value known in clear to the rest of another installation's data, through the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool/cli/process_fixture.h"
#include "transform/keystream/run_time_constants.h"

namespace process_test {
namespace {

// Findings printed, but no profile or constants file settled to write.
constexpr int UNSETTLED = 1;

const std::string THEIR_KEY = "Their app key";
// The other installation: constants nobody wrote down.
const KeystreamConstants THEIRS = {4096, 3, 4093};

std::string Encrypt(const KeystreamConstants& constants, const std::string& key, std::string data) {
    CryptBufferWith(constants, key.c_str(), reinterpret_cast<unsigned char*>(data.data()),
                    static_cast<int32_t>(data.size()));
    return data;
}

std::string Text(size_t length, unsigned seed) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(33 + (i * 37 + seed) % 90);
    return text;
}

class CalibrateTool : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        Write("key", THEIR_KEY);
    }
    ToolResult Run(std::vector<std::string> args) const {
        return ToolTest::Run({.args = std::move(args)}, THEIR_KEY);
    }
};

TEST_F(CalibrateTool, KnownValueToTheRestOfTheData) {
    const std::string known = Text(600, 1);
    Write("known.txt", known);
    Write("known.enc", Encrypt(THEIRS, THEIR_KEY, known));
    const ToolResult found = Run({"calibrate", "--key-file", "key", "--plain", "known.txt",
                                  "--encrypted", "known.enc", "--profile-out", "key.profile"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Modulus (STREAM_MODULUS): exactly 4093"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("every value under this key decrypts exactly"), std::string::npos);
    const std::string profile = Read("key.profile");
    EXPECT_EQ(profile.rfind("hostcrypt key profile\nSTREAM_MODULUS=4093\nSEED=", 0), 0) << profile;

    // Another value under the same key, of another length, comes back whole.
    const std::string other = Text(5000, 9);
    Write("other.enc", Encrypt(THEIRS, THEIR_KEY, other));
    const ToolResult read = Run({"decrypt", "--key-file", "key", "--profile", "key.profile",
                                 "--require-certain", "other.enc", "-o", "other.txt"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Read("other.txt"), other);
    EXPECT_EQ(read.err, "");
}

TEST_F(CalibrateTool, JsonForScripts) {
    const std::string known = Text(600, 2);
    Write("known.txt", known);
    Write("known.enc", Encrypt(THEIRS, THEIR_KEY, known));
    const ToolResult found = Run({"calibrate", "--json", "--key-file", "key", "--plain",
                                  "known.txt", "--encrypted", "known.enc"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("\"modulus\": {\"finding\": \"exact\", \"value\": 4093"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("\"certainLength\": null"), std::string::npos) << found.out;
}

TEST_F(CalibrateTool, UncertainValueWarnedOrRefused) {
    // A large modulus and a short sample: no wrap shows, so only the sample's length is
    // settled.
    const KeystreamConstants large = {65536, 1, 2000000001};
    const std::string known = Text(100, 3);
    Write("known.txt", known);
    Write("known.enc", Encrypt(large, THEIR_KEY, known));
    const ToolResult found = Run({"calibrate", "--key-file", "key", "--plain", "known.txt",
                                  "--encrypted", "known.enc", "--profile-out", "p"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("values up to 100 bytes decrypt exactly"), std::string::npos)
        << found.out;

    Write("long.enc", Encrypt(large, THEIR_KEY, Text(5000, 4)));
    const ToolResult warned =
        Run({"decrypt", "--key-file", "key", "--profile", "p", "long.enc", "-o", "long.txt"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("not certain"), std::string::npos) << warned.err;

    const ToolResult refused = Run({"decrypt", "--key-file", "key", "--profile", "p",
                                    "--require-certain", "long.enc", "-o", "refused.txt"});
    EXPECT_EQ(refused.status, REFUSED) << refused.err;
    EXPECT_FALSE(fs::exists(folder_ / "refused.txt"));

    const std::string shorter = Text(80, 5);
    Write("short.enc", Encrypt(large, THEIR_KEY, shorter));
    const ToolResult certain = Run({"decrypt", "--key-file", "key", "--profile", "p",
                                    "--require-certain", "short.enc", "-o", "short.txt"});
    ASSERT_EQ(certain.status, 0) << certain.err;
    EXPECT_EQ(Read("short.txt"), shorter);
}

TEST_F(CalibrateTool, ConstantsFileInTheFormVersionPrints) {
    Write("theirs", "hostcrypt 1.0.0\nWEIGHT_FLOOR=4096\nSEED_DIVISOR=3\nSTREAM_MODULUS=4093\n");
    const std::string text = Text(3000, 6);
    Write("data.enc", Encrypt(THEIRS, THEIR_KEY, text));
    const ToolResult read =
        Run({"decrypt", "--key-file", "key", "--constants", "theirs", "data.enc", "-o", "data"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Read("data"), text);

    // This build's own constants, as `version` prints them, give the plain transform.
    const ToolResult version = Run({"version"});
    Write("ours", version.out);
    const ToolResult ours =
        Run({"decrypt", "--key-file", "key", "--constants", "ours", "data.enc", "-o", "ours.out"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const KeystreamConstants built = BuiltInKeystreamConstants();
    EXPECT_EQ(Read("ours.out"), Encrypt(built, THEIR_KEY, Read("data.enc")));
}

TEST_F(CalibrateTool, LongDataStreamsInPiecesUnderOtherConstants) {
    // Longer than one of the tool's pieces: each piece must carry the keystream's place.
    Write("theirs", "WEIGHT_FLOOR=4096\nSEED_DIVISOR=3\nSTREAM_MODULUS=4093\n");
    const std::string text = Text(700000, 11);
    Write("data.enc", Encrypt(THEIRS, THEIR_KEY, text));
    const ToolResult read =
        Run({"decrypt", "--key-file", "key", "--constants", "theirs", "data.enc", "-o", "data"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(Read("data") == text);
    Write("p", "hostcrypt key profile\nSTREAM_MODULUS=4093\nSEED=" +
                   std::to_string(SeedRestWith(THEIRS, THEIR_KEY.c_str()) + 1) +
                   "\nCERTAIN_LENGTH=any\n");
    const ToolResult profiled =
        Run({"decrypt", "--key-file", "key", "--profile", "p", "data.enc", "-o", "data2"});
    ASSERT_EQ(profiled.status, 0) << profiled.err;
    EXPECT_TRUE(Read("data2") == text);
}

TEST_F(CalibrateTool, BadConstantsRefusedNamingTheLine) {
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"WEIGHT_FLOOR=0\nSEED_DIVISOR=1\nSTREAM_MODULUS=5\n",
         "line 1: WEIGHT_FLOOR must be a positive number"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=-4\nSTREAM_MODULUS=5\n",
         "line 2: SEED_DIVISOR must be a positive number"},
        {"WEIGHT_FLOOR=1073741825\nSEED_DIVISOR=1\nSTREAM_MODULUS=5\n",
         "line 1: WEIGHT_FLOOR must be at most 1073741824"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=1\nSTREAM_MODULUS=0\n",
         "line 3: STREAM_MODULUS must be a positive number"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=1\n# comment\nSTREAM_MODULUS=5\n",
         "line 3: expected NAME=value"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=1\nSTREAM_MODULUS=5\nWEIGHT_FLOOR=2\n",
         "line 4: WEIGHT_FLOOR is given again"},
        {"WEIGHT_FLOOR=1\nSTREAM_MODULUS=5\n", "SEED_DIVISOR is missing"},
        {"WEIGHT_FLOOR=1\nSEED_DIVISOR=1 \nSTREAM_MODULUS=5\n",
         "line 2: SEED_DIVISOR must be a whole number"},
        {"WEIGHT_FLOOR=1\nMODULUS=1\n", "line 2: unknown name"},
    };
    Write("data.enc", "some data");
    for (const Case& c : cases) {
        Write("constants", c.file);
        const ToolResult result = Run(
            {"decrypt", "--key-file", "key", "--constants", "constants", "data.enc", "-o", "out"});
        EXPECT_EQ(result.status, USAGE) << c.file;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder_ / "out"));
    }
}

TEST_F(CalibrateTool, SamplesThatContradictAreRefused) {
    const std::string known = Text(2000, 7);
    Write("known.txt", known);
    Write("known.enc", Encrypt(THEIRS, "another key entirely", known));
    const ToolResult found =
        Run({"calibrate", "--key-file", "key", "--plain", "known.txt", "--encrypted", "known.enc"});
    EXPECT_EQ(found.status, REFUSED);
    EXPECT_NE(found.err.find("no constants reproduce these samples"), std::string::npos)
        << found.err;
}

TEST_F(CalibrateTool, SecondKeyGetsItsSeedFromTheSharedModulus) {
    // One long sample settles the modulus; a second key's short sample then gives an exact
    // profile as soon as its S values reach past R + M (130 bytes reach 8515 > 2 * 4093).
    const std::string known = Text(600, 8);
    Write("known.txt", known);
    Write("known.enc", Encrypt(THEIRS, THEIR_KEY, known));
    Write("key2", "second key");
    const std::string shortText = Text(130, 9);
    Write("short.txt", shortText);
    Write("short.enc", Encrypt(THEIRS, "second key", shortText));
    const ToolResult found =
        Run({"calibrate", "--key-file", "key", "--plain", "known.txt", "--encrypted", "known.enc",
             "--key-file", "key2", "--plain", "short.txt", "--encrypted", "short.enc"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("exactly 4093"), std::string::npos) << found.out;
    const size_t second = found.out.find("Key 2");
    ASSERT_NE(second, std::string::npos) << found.out;
    EXPECT_NE(found.out.find("every value under this key decrypts exactly", second),
              std::string::npos)
        << found.out;
}

TEST_F(CalibrateTool, SeveralKeysGiveAConstantsFileForTheirData) {
    Write("key2", "second key");
    Write("a.txt", Text(600, 10));
    Write("a.enc", Encrypt(THEIRS, THEIR_KEY, Text(600, 10)));
    Write("b.txt", Text(500, 11));
    Write("b.enc", Encrypt(THEIRS, "second key", Text(500, 11)));
    const std::vector<std::string> samples = {"--key-file",  "key",   "--plain",     "a.txt",
                                              "--encrypted", "a.enc", "--key-file",  "key2",
                                              "--plain",     "b.txt", "--encrypted", "b.enc"};
    std::vector<std::string> args = {"calibrate"};
    args.insert(args.end(), samples.begin(), samples.end());
    args.insert(args.end(), {"--constants-out", "found.constants"});
    const ToolResult found = Run(args);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("reproduces every sample of the 2 keys"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("Keys of any other weight are not certain"), std::string::npos)
        << found.out;

    // Both keys' data, of other lengths, through the file; and a key whose bytes are a
    // sampled key's in another order, which has its weight and so is among the certain ones.
    const std::string anagram = "yek ppa riehT";
    Write("key3", anagram);
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"key", THEIR_KEY}, {"key2", "second key"}, {"key3", anagram}};
    for (const auto& [file, key] : readers) {
        const std::string text = Text(4000, 12);
        Write("data.enc", Encrypt(THEIRS, key, text));
        const ToolResult read = Run({"decrypt", "--key-file", file, "--constants",
                                     "found.constants", "data.enc", "-o", "data.txt"});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(Read("data.txt"), text) << file;
    }

    args = {"calibrate", "--json"};
    args.insert(args.end(), samples.begin(), samples.end());
    const ToolResult json = Run(args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"constants\": {\"found\": true, \"WEIGHT_FLOOR\": "),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"otherKeysSettled\": true"), std::string::npos) << json.out;

    // One key alone settles no constants file.
    const ToolResult one = Run({"calibrate", "--key-file", "key", "--plain", "a.txt", "--encrypted",
                                "a.enc", "--constants-out", "x"});
    EXPECT_EQ(one.status, USAGE);
    EXPECT_FALSE(fs::exists(folder_ / "x"));
}

TEST_F(CalibrateTool, SamplesItWroteNearTwoToThe31AreNotRefused) {
    // Under a modulus this close to 2^31 the transform's 32-bit sums overflow in a value this
    // long: the tool says what it could not examine, and refuses nothing it wrote itself.
    Write("near", "WEIGHT_FLOOR=4096\nSEED_DIVISOR=3\nSTREAM_MODULUS=2147400000\n");
    for (const size_t length : {92681, 150000}) {
        Write("known.txt", Text(length, 1));
        const ToolResult written = Run({"encrypt", "--key-file", "key", "--constants", "near",
                                        "known.txt", "-o", "known.enc"});
        ASSERT_EQ(written.status, 0) << written.err;
        fs::remove(folder_ / "p");
        const ToolResult found = Run({"calibrate", "--key-file", "key", "--plain", "known.txt",
                                      "--encrypted", "known.enc", "--profile-out", "p"});
        EXPECT_NE(found.out.find("unless it lies above"), std::string::npos) << found.out;
        EXPECT_EQ(found.out.find("Modulus (STREAM_MODULUS): exactly"), std::string::npos)
            << found.out;
        EXPECT_EQ(found.err.find("no constants reproduce"), std::string::npos) << found.err;
        if (found.status == UNSETTLED) {
            // Nothing at or below the examined moduli fits, and no profile is claimed.
            EXPECT_NE(found.out.find("none up to"), std::string::npos) << found.out;
            EXPECT_FALSE(fs::exists(folder_ / "p"));
            continue;
        }
        ASSERT_EQ(found.status, 0) << length << ": " << found.err;
        const ToolResult read =
            Run({"decrypt", "--key-file", "key", "--profile", "p", "known.enc", "-o", "read.txt"});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_TRUE(Read("read.txt") == Text(length, 1)) << length;
    }
}

TEST_F(CalibrateTool, ExitStatusOfEveryOutcome) {
    const std::string known = Text(600, 13);
    Write("known.txt", known);
    Write("known.enc", Encrypt(THEIRS, THEIR_KEY, known));
    Write("short.txt", known.substr(0, 599));
    Write("self.txt", known.substr(0, 15));
    Write("selflong.txt", Text(5000, 14));
    // Under a modulus too large to wrap in short samples, two keys settle no constants file.
    const KeystreamConstants large = {65536, 1, 2000000001};
    Write("key2", "second key");
    Write("a.enc", Encrypt(large, THEIR_KEY, known));
    Write("b.enc", Encrypt(large, "second key", known));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;     // on standard error, or on standard output for status 0
        const char* written;  // a file that must exist afterwards (status 0) or must not
    };
    const std::vector<std::string> pair = {"--key-file", "key",         "--plain",
                                           "known.txt",  "--encrypted", "known.enc"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"calibrate"};
        args.insert(args.end(), pair.begin(), pair.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {with({"--profile-out", "found.profile"}), 0, "exactly 4093", "found.profile"},
        {{"calibrate", "--key-file", "key", "--plain", "known.txt", "--encrypted", "a.enc",
          "--key-file", "key2", "--plain", "known.txt", "--encrypted", "b.enc", "--constants-out",
          "found.constants"},
         UNSETTLED,
         "no constants found; 'found.constants' not written",
         "found.constants"},
        {{"calibrate", "--key-file", "key"}, USAGE, "needs as many --plain as --encrypted", ""},
        {with({"--plain", "missing.txt", "--encrypted", "known.enc"}), INPUT_OUTPUT, "cannot read",
         ""},
        {with({"--profile-out", "no/such/folder/p"}), INPUT_OUTPUT, "cannot write",
         "no/such/folder/p"},
        {{"calibrate", "--key-file", "key", "--plain", "self.txt", "--encrypted", "self.txt",
          "--profile-out", "self.profile"},
         REFUSED,
         "no constants reproduce these samples",
         "self.profile"},
        {{"calibrate", "--key-file", "key", "--plain", "selflong.txt", "--encrypted",
          "selflong.txt"},
         REFUSED,
         "no constants reproduce these samples",
         ""},
        {{"calibrate", "--key-file", "key", "--plain", "short.txt", "--encrypted", "known.enc"},
         REFUSED,
         "not the same value",
         ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += " " + arg;
        if (*c.written != 0) fs::remove(folder_ / c.written);
        const ToolResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.out << result.err;
        const std::string& text = c.status == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << shown << "\n" << text;
        if (*c.written != 0) {
            EXPECT_EQ(fs::exists(folder_ / c.written), c.status == 0) << shown;
        }
    }
}

}  // namespace
}  // namespace process_test
