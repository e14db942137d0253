// The keystream's committed test vectors, run through the whole road: host, DispatchAPI,
// ENCRYPT on a character value. What the tool and the transform's own tests pin, the library
// must deliver byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct Vector {
    std::string name;
    Bytes key, data, expected;
};

// Lines "name|C|key|data|expected" in hex; other functions and comments are skipped.
std::vector<Vector> LoadVectors() {
    std::ifstream file(HOSTCRYPT_VECTORS_PATH);
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, '|');) fields.push_back(field);
        if (fields.size() != 5 || fields[1] != "C") continue;
        vectors.push_back({fields[0], FromHex(fields[2]), FromHex(fields[3]), FromHex(fields[4])});
    }
    return vectors;
}

using CryptVectorsTest = LibraryTest;

TEST_F(CryptVectorsTest, EncryptDeliversEveryVector) {
    const std::vector<Vector> vectors = LoadVectors();
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << HOSTCRYPT_VECTORS_PATH;
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        const HostValue value = host.Character(vector.data);
        const HostValue key = host.Character(vector.key);
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", value, key));
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.resultBytes, vector.expected);
        host.FreeHandle(value.handle);
        host.FreeHandle(key.handle);
    }
}

}  // namespace
