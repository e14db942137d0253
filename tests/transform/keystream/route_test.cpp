// The path choice where no build machine shows it by itself: every x86 processor that builds
// and runs these tests has SSE2, so a processor without vector units exists here only as the
// choice's arguments. What each available path computes is checked against the reference
// elsewhere.
#include "test_support.h"

namespace {

TEST(KeystreamPaths, AProcessorWithoutVectorUnitsRunsTheScalarPath) {
    EXPECT_EQ(ChooseKeystreamPath(false, false, false), KEYSTREAM_SCALAR);
}

}  // namespace
