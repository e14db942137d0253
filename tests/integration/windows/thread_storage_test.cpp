// The library's thread-local slots are the system's TLS indexes: reserved at load (the thread's
// context, and the runtime's own thread-local variables), and given back at unload.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "host/reference_host.h"

namespace {

// The lowest free TLS indexes, in the order the system hands them out (it always takes the
// lowest free one). Taken and given back at once.
std::vector<DWORD> LowestFreeIndexes(size_t count) {
    std::vector<DWORD> indexes;
    while (indexes.size() < count) {
        const DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES) break;
        indexes.push_back(index);
    }
    for (DWORD index : indexes) TlsFree(index);
    return indexes;
}

// Whatever the host side sets up on first use (its own thread-local data) is set up before
// the counting starts.
void WarmUpHost() {
    ReferenceHost warmUp;
    ASSERT_TRUE(warmUp.Start(DefaultLibraryPath()));
    warmUp.Stop();
}

TEST(ThreadStorage, TheLibrarysSlotsAreTakenAtLoadAndGivenBackAtUnload) {
    WarmUpHost();
    const std::vector<DWORD> before = LowestFreeIndexes(16);
    ASSERT_EQ(before.size(), 16u);

    ReferenceHost host;
    ASSERT_TRUE(host.Start(DefaultLibraryPath()));
    const std::vector<DWORD> loaded = LowestFreeIndexes(16);
    std::vector<DWORD> taken;
    for (DWORD index : before) {
        if (std::find(loaded.begin(), loaded.end(), index) == loaded.end()) taken.push_back(index);
    }
    ASSERT_EQ(taken.size(), 2u)
        << "one slot for a thread's context, one for the runtime's thread-local variables";
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                            [](DWORD index) { return TlsGetValue(index) != nullptr; }),
              1)
        << "DISPATCH_INIT left this thread's context in one of them";

    // An abandoned call goes through the runtime's exception state, a thread-local variable of
    // the runtime's: it lives behind the slot taken at load, and takes none of its own.
    host.Call("ENCRYPT", ReferenceHost::Integer(1), host.Character("key"));
    EXPECT_EQ(host.errors, std::vector<int32_t>{302});
    EXPECT_EQ(LowestFreeIndexes(16), loaded);
    host.Stop();

    EXPECT_EQ(LowestFreeIndexes(16), before) << "every slot is free again after the unload";
}

TEST(ThreadStorage, RepeatedLoadsDoNotUseUpTheSystemsSlots) {
    WarmUpHost();
    const std::vector<DWORD> before = LowestFreeIndexes(4);
    for (int round = 0; round < 20; ++round) {
        ReferenceHost host;
        ASSERT_TRUE(host.Start(DefaultLibraryPath()));
        EXPECT_EQ(host.Request(DISPATCH_FUNCTION_TABLE), AddressOf(host.functions));
        host.Stop();
    }
    EXPECT_EQ(LowestFreeIndexes(4), before);
}

}  // namespace
