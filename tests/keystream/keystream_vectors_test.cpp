// The committed vectors pin the transform: its constants, its arithmetic and its edge cases.
// Every path must reproduce them, and so must the entry points that choose a path themselves.
#include <cstring>
#include <fstream>
#include <sstream>

#include "keystream_test_support.h"

namespace {

struct Vector {
    std::string name;
    char fn;
    std::string key;  // as stored, a zero byte included
    Bytes data;
    Bytes expected;
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<Vector> LoadVectors() {
    std::vector<Vector> vectors;
    std::ifstream in(HOSTCRYPT_KEYSTREAM_VECTORS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '|')) fields.push_back(field);
        if (fields.size() != 5) continue;
        const Bytes key = FromHex(fields[2]);
        vectors.push_back({fields[0], fields[1][0], std::string(key.begin(), key.end()),
                           FromHex(fields[3]), FromHex(fields[4])});
    }
    return vectors;
}

const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> vectors = LoadVectors();
    return vectors;
}

TEST(KeystreamVectors, FileHoldsEveryCase) {
    // A truncated or missing file must not pass as an empty set of vectors.
    ASSERT_EQ(Vectors().size(), 22u) << "from " << HOSTCRYPT_KEYSTREAM_VECTORS;
}

TEST(KeystreamVectors, ReferenceReproducesThem) {
    for (const Vector& v : Vectors()) {
        Bytes out = v.data;
        const auto n = static_cast<int32_t>(out.size());
        if (v.fn == 'C') {
            ReferenceCryptBuffer(v.key.c_str(), out.data(), n);
        } else {
            ReferenceApplyKeystream(out.data(), v.key.c_str(), n);
        }
        EXPECT_EQ(out, v.expected) << v.name;
    }
}

TEST(KeystreamVectors, EntryPointsReproduceThem) {
    for (const Vector& v : Vectors()) {
        Bytes out = v.data;
        const auto n = static_cast<int32_t>(out.size());
        if (v.fn == 'C') {
            CryptBuffer(v.key.c_str(), out.data(), n);
        } else {
            EXPECT_EQ(ApplyKeystream(out.data(), v.key.c_str(), n), out.data()) << v.name;
        }
        EXPECT_EQ(out, v.expected) << v.name;
    }
}

using KeystreamVectorsOnPath = EveryPath;

TEST_P(KeystreamVectorsOnPath, PathReproducesThem) {
    for (const Vector& v : Vectors()) {
        // ApplyKeystreamPart transforms whatever the key; CryptBuffer's short-key rule is the
        // entry points' business, checked above.
        if (v.fn == 'C' && std::strlen(v.key.c_str()) < 3) continue;
        EXPECT_EQ(ByPath(GetParam(), v.key.c_str(), v.data), v.expected) << v.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KeystreamVectorsOnPath, testing::ValuesIn(EVERY_PATH),
                         PathParamName);

}  // namespace
