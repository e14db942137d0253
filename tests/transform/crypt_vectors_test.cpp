// The keystream's committed test vectors, run through the whole road: host, DispatchAPI,
// ENCRYPT on a character value. What the tool and the transform's own tests pin, the library
// must deliver byte for byte.
#include <gtest/gtest.h>

#include "tests/support/host_fixture.h"
#include "tests/transform/keystream/vector_file.h"

namespace {

using CryptVectorsTest = LibraryTest;

TEST_F(CryptVectorsTest, EncryptDeliversEveryVector) {
    const KeystreamVectorFile file = ReadCommittedKeystreamVectors();
    ASSERT_EQ(file.error, "") << "in " << CommittedKeystreamVectorsPath();
    ASSERT_FALSE(file.vectors.empty()) << "no vectors in " << CommittedKeystreamVectorsPath();
    for (const KeystreamVector& vector : file.vectors) {
        // ENCRYPT applies CryptBuffer's rule; the vectors of ApplyKeystream alone, which
        // transforms under short keys too, are not its to deliver.
        if (vector.function != 'C') continue;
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
