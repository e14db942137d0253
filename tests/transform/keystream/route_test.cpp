// The route: which path and which kernel a run of each length gets on each kind of processor, at
// the edges of every row. What each kernel computes is checked against the reference elsewhere;
// here a change of the route, wanted or not, shows as a changed row.
#include "test_support.h"

namespace {

constexpr int32_t MIB = 1 << 20;

struct PathCase {
    int32_t length;
    KeystreamPath widest;  // the processor's widest unit
    KeystreamPath path;
    KeystreamKernel kernel;  // the first kernel offered the run there
};

TEST(KeystreamRoute, EveryLengthTakesItsPathAndKernel) {
    const PathCase cases[] = {
        {1, KEYSTREAM_AVX512, KEYSTREAM_SCALAR, KEYSTREAM_KERNEL_SCALAR},
        {7, KEYSTREAM_AVX512, KEYSTREAM_SCALAR, KEYSTREAM_KERNEL_SCALAR},
        {8, KEYSTREAM_SCALAR, KEYSTREAM_SCALAR, KEYSTREAM_KERNEL_SCALAR},
        {1000, KEYSTREAM_SCALAR, KEYSTREAM_SCALAR, KEYSTREAM_KERNEL_SCALAR},
        {8, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_SHORT},
        {8, KEYSTREAM_AVX512, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_SHORT},
        {15, KEYSTREAM_AVX2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_SHORT},
        {16, KEYSTREAM_AVX2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_PAIR},
        {32, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_PAIR},
        // The wide pairs need AVX2; without it the closed form in blocks of 16 takes them.
        {33, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_CLOSED_FORM},
        {33, KEYSTREAM_AVX2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_WIDE_PAIR},
        {63, KEYSTREAM_AVX512, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_WIDE_PAIR},
        {64, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_CLOSED_FORM},
        {64, KEYSTREAM_AVX2, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_WIDE_PAIR},
        {64, KEYSTREAM_AVX512, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_WIDE_PAIR},
        {65, KEYSTREAM_AVX2, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_CLOSED_FORM},
        {1023, KEYSTREAM_AVX512, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_CLOSED_FORM},
        {1024, KEYSTREAM_AVX512, KEYSTREAM_AVX512, KEYSTREAM_KERNEL_CLOSED_FORM},
        {1024, KEYSTREAM_AVX2, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_CLOSED_FORM},
        {1056, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_CLOSED_FORM},
        // Past the closed form: SSE2 takes the table at every length, the wider units their lanes.
        {1057, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_TABLE},
        {1057, KEYSTREAM_AVX2, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_LANES},
        {1057, KEYSTREAM_AVX512, KEYSTREAM_AVX512, KEYSTREAM_KERNEL_LANES},
        {8 * MIB - 1, KEYSTREAM_AVX512, KEYSTREAM_AVX512, KEYSTREAM_KERNEL_LANES},
        {8 * MIB, KEYSTREAM_AVX512, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_LANES},
        {INT32_MAX, KEYSTREAM_AVX512, KEYSTREAM_AVX2, KEYSTREAM_KERNEL_LANES},
        {INT32_MAX, KEYSTREAM_SSE2, KEYSTREAM_SSE2, KEYSTREAM_KERNEL_TABLE},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " on " << PathName(c.widest));
        const KeystreamRoute route = KeystreamRouteFor(c.length, c.widest);
        EXPECT_EQ(route.path, c.path);
        EXPECT_EQ(route.kernel, c.kernel);
    }
}

struct KernelCase {
    int32_t length;
    KeystreamPath path;
    KeystreamPath widest;
    bool builtInModulus;
    KeystreamKernel kernel;
};

// A caller that names a path takes it at every length: the kernels the route offers there, and
// under a modulus given at run time only the lanes, from the path's block on.
TEST(KeystreamRoute, ANamedPathOffersItsOwnKernels) {
    const KernelCase cases[] = {
        {7, KEYSTREAM_SSE2, KEYSTREAM_SSE2, true, KEYSTREAM_KERNEL_SCALAR},
        {8, KEYSTREAM_AVX512, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_SHORT},
        {16, KEYSTREAM_AVX2, KEYSTREAM_AVX2, true, KEYSTREAM_KERNEL_PAIR},
        {40, KEYSTREAM_AVX512, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_WIDE_PAIR},
        {100, KEYSTREAM_AVX512, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_CLOSED_FORM},
        {5000, KEYSTREAM_AVX512, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_LANES},
        {16 * MIB, KEYSTREAM_AVX512, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_LANES},
        {16 * MIB, KEYSTREAM_SSE2, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_TABLE},
        {5000, KEYSTREAM_SCALAR, KEYSTREAM_AVX512, true, KEYSTREAM_KERNEL_SCALAR},
        {15, KEYSTREAM_SSE2, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_SCALAR},
        {16, KEYSTREAM_SSE2, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_LANES},
        {31, KEYSTREAM_AVX2, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_SCALAR},
        {32, KEYSTREAM_AVX2, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_LANES},
        {63, KEYSTREAM_AVX512, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_SCALAR},
        {64, KEYSTREAM_AVX512, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_LANES},
        {5000, KEYSTREAM_SCALAR, KEYSTREAM_AVX512, false, KEYSTREAM_KERNEL_SCALAR},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " on " << PathName(c.path)
                                        << (c.builtInModulus ? "" : ", run-time modulus"));
        EXPECT_EQ(KeystreamKernelFor(c.length, c.path, c.widest, c.builtInModulus), c.kernel);
    }
}

// The entry points take the route of this processor's widest unit.
TEST(KeystreamRoute, TheEntryPointsTakeThisProcessorsRoute) {
    for (const int32_t length : {1, 8, 40, 64, 1024, 1057, 8 * MIB}) {
        EXPECT_EQ(KeystreamPathFor(length), KeystreamRouteFor(length, KeystreamPathChosen()).path)
            << "length " << length;
    }
}

// Every x86 processor that builds and runs these tests has SSE2, so a processor without vector
// units exists here only as the choice's arguments.
TEST(KeystreamPaths, AProcessorWithoutVectorUnitsRunsTheScalarPath) {
    EXPECT_EQ(ChooseKeystreamPath(false, false, false), KEYSTREAM_SCALAR);
}

}  // namespace
