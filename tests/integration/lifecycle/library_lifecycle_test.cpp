// The library loaded and unloaded many times over, with blocks and a call on every load: a
// host loads its extensions again and again for as long as it runs, so whatever one load
// keeps adds up. Under LeakSanitizer (the sanitizer preset, where it can run) a block kept by
// any load is reported when the program ends and fails it; elsewhere on glibc the heap in use
// must not grow from one run of cycles to the next.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tests/support/host_fixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool HEAP_COUNTED_BY_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool HEAP_COUNTED_BY_SANITIZER = true;
#else
constexpr bool HEAP_COUNTED_BY_SANITIZER = false;
#endif
#else
constexpr bool HEAP_COUNTED_BY_SANITIZER = false;
#endif

// One load: a handle table and slots, blocks of several sizes, a call that answers with a
// block of its own, then everything freed and the library unloaded.
testing::AssertionResult LoadUseAndUnload() {
    ReferenceHost host;
    std::string error;
    if (!host.Start(DefaultLibraryPath(), 16, 8, 1, &error)) {
        return testing::AssertionFailure() << "load failed: " << error;
    }
    const HostValue text = host.Character(std::string(300, 't'));
    const HostValue key = host.Character("a key for every load");
    const uint32_t spare = host.AllocHandle(4000);
    const bool called = host.Call("ENCRYPT", text, key) && host.result.has_value();
    host.FreeHandle(spare);
    host.Stop();
    if (!called) return testing::AssertionFailure() << "ENCRYPT gave no result";
    return testing::AssertionSuccess();
}

#if defined(__GLIBC__)
size_t HeapInUse() {
    return mallinfo2().uordblks;
}
#endif

TEST(LibraryLifecycle, ManyLoadsAndUnloadsLeaveNothingBehind) {
    constexpr int CYCLES = 200;
    // The first loads warm up what the loader and the runtime keep for good.
    for (int cycle = 0; cycle < 5; ++cycle) ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
#if defined(__GLIBC__)
    const size_t before = HeapInUse();
#endif
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << cycle;
    }
#if defined(__GLIBC__)
    const size_t afterFirstRun = HeapInUse();
#endif
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        ASSERT_TRUE(LoadUseAndUnload()) << "cycle " << CYCLES + cycle;
    }
#if defined(__GLIBC__)
    if (!HEAP_COUNTED_BY_SANITIZER) {
        const size_t afterSecondRun = HeapInUse();
        // A leak of one load is at least one small allocation (16 bytes) per cycle. Less
        // than that on average over the run is the loader's own bookkeeping, which levels off.
        const size_t bound = CYCLES * 16;
        EXPECT_LT(afterSecondRun > afterFirstRun ? afterSecondRun - afterFirstRun : 0, bound)
            << "heap in use: " << before << " after warming up, " << afterFirstRun << " after "
            << CYCLES << " more loads, " << afterSecondRun << " after " << CYCLES << " more";
    }
#endif
}

}  // namespace
