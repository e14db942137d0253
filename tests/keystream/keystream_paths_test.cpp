// The path choice: the best unit the processor has, and plain scalar code without one.
#include "keystream_test_support.h"

namespace {

TEST(KeystreamPaths, ChoiceFollowsTheProcessorsUnits) {
    EXPECT_EQ(ChooseKeystreamPath(false, false, false), KEYSTREAM_SCALAR);
    EXPECT_EQ(ChooseKeystreamPath(true, false, false), KEYSTREAM_SSE2);
    EXPECT_EQ(ChooseKeystreamPath(true, true, false), KEYSTREAM_AVX2);
    EXPECT_EQ(ChooseKeystreamPath(true, true, true), KEYSTREAM_AVX512);
}

TEST(KeystreamPaths, ChosenPathIsAvailableAndScalarAlwaysIs) {
    EXPECT_TRUE(KeystreamPathAvailable(KEYSTREAM_SCALAR));
    EXPECT_TRUE(KeystreamPathAvailable(KeystreamPathChosen()));
    EXPECT_EQ(KeystreamPathChosen(), ChooseKeystreamPath(KeystreamPathAvailable(KEYSTREAM_SSE2),
                                                         KeystreamPathAvailable(KEYSTREAM_AVX2),
                                                         KeystreamPathAvailable(KEYSTREAM_AVX512)));
    std::cout << "chosen path: " << PathName(KeystreamPathChosen()) << "\n";
}

}  // namespace
