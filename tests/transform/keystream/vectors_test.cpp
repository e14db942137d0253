// The committed vectors pin the transform: its constants, its arithmetic and its edge cases.
// Every path must reproduce them, and so must the entry points that choose a path themselves.
#include <cstring>
#include <sstream>

#include "test_support.h"
#include "tests/transform/keystream/vector_file.h"

namespace {

const KeystreamVectorFile& File() {
    static const KeystreamVectorFile file = ReadCommittedKeystreamVectors();
    return file;
}

TEST(KeystreamVectors, FileHoldsEveryCase) {
    ASSERT_EQ(File().error, "") << "in " << CommittedKeystreamVectorsPath();
    // A file cut short between two lines still reads well; the count tells.
    EXPECT_EQ(File().vectors.size(), 21u) << "in " << CommittedKeystreamVectorsPath();
}

TEST(KeystreamVectors, ReferenceReproducesThem) {
    ASSERT_EQ(File().error, "");
    for (const KeystreamVector& v : File().vectors) {
        Bytes out = v.data;
        const auto n = static_cast<int32_t>(out.size());
        if (v.function == 'C') {
            ReferenceCryptBuffer(v.key.c_str(), out.data(), n);
        } else {
            ReferenceApplyKeystream(out.data(), v.key.c_str(), n);
        }
        EXPECT_EQ(out, v.expected) << v.name;
    }
}

TEST(KeystreamVectors, EntryPointsReproduceThem) {
    ASSERT_EQ(File().error, "");
    for (const KeystreamVector& v : File().vectors) {
        Bytes out = v.data;
        const auto n = static_cast<int32_t>(out.size());
        if (v.function == 'C') {
            CryptBuffer(v.key.c_str(), out.data(), n);
        } else {
            EXPECT_EQ(ApplyKeystream(out.data(), v.key.c_str(), n), out.data()) << v.name;
        }
        EXPECT_EQ(out, v.expected) << v.name;
    }
}

using KeystreamVectorsOnPath = EveryPath;

TEST_P(KeystreamVectorsOnPath, PathReproducesThem) {
    ASSERT_EQ(File().error, "");
    for (const KeystreamVector& v : File().vectors) {
        // ApplyKeystreamPart transforms whatever the key; CryptBuffer's short-key rule is the
        // entry points' business, checked above.
        if (v.function == 'C' && std::strlen(v.key.c_str()) < std::size_t{KEY_MIN_LENGTH}) continue;
        EXPECT_EQ(ByPath(GetParam(), v.key, v.data), v.expected) << v.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KeystreamVectorsOnPath, testing::ValuesIn(EVERY_PATH),
                         PathParamName);

TEST(KeystreamVectorFile, ReadsVectorsAndComments) {
    std::istringstream in(
        "# comment\n"
        "\n"
        "first|C|616263|4869|0b14\n"
        "second, no key|A|-|-|-\n");
    const KeystreamVectorFile file = ParseKeystreamVectors(in);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.vectors.size(), 2u);
    EXPECT_EQ(file.vectors[0].line, 3);
    EXPECT_EQ(file.vectors[0].name, "first");
    EXPECT_EQ(file.vectors[0].function, 'C');
    EXPECT_EQ(file.vectors[0].key, "abc");
    EXPECT_EQ(file.vectors[0].data, (Bytes{0x48, 0x69}));
    EXPECT_EQ(file.vectors[0].expected, (Bytes{0x0B, 0x14}));
    EXPECT_EQ(file.vectors[1].function, 'A');
    EXPECT_TRUE(file.vectors[1].key.empty());
    EXPECT_TRUE(file.vectors[1].data.empty());
}

TEST(KeystreamVectorFile, RejectsAMalformedLineNamingIt) {
    const char* const malformed[] = {
        "four|C|616263|4869",
        "six|C|616263|4869|0b14|",
        "|C|616263|4869|0b14",
        "function|X|616263|4869|0b14",
        "two letters|CA|616263|4869|0b14",
        "odd hex|C|61626|4869|0b14",
        "not hex|C|6162zz|4869|0b14",
        "empty key field|C||4869|0b14",
        "data and expected differ in length|C|616263|4869|0b",
        "good|C|616263|4869|0b14",  // a second copy of the line before it
        "good again|C|616263|4869|ffff",
    };
    for (const char* line : malformed) {
        SCOPED_TRACE(line);
        std::istringstream in(std::string("# header\ngood|C|616263|4869|0b14\n") + line +
                              "\nafter|C|616263|4869|0b14\n");
        const KeystreamVectorFile file = ParseKeystreamVectors(in);
        EXPECT_NE(file.error.find("line 3"), std::string::npos) << file.error;
    }
}

}  // namespace
