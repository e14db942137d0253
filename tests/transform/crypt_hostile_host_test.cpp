// ENCRYPT and DECRYPT against a host that acts on its own tables while it serves the library's
// requests: whatever the host does there, the library must not write through an address it
// fetched before the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

// The handle whose data lies at `address`, or 0.
uint32_t HandleAt(ReferenceHost& host, uint32_t address) {
    for (uint32_t handle = 1; handle < host.handles->capacity; ++handle) {
        if (LoadWord(HandleEntryAddress(host.handles, handle)) != 0 &&
            AddressOf(host.Address(handle)) == address) {
            return handle;
        }
    }
    return 0;
}

using CryptHostileHostTest = LibraryTest;

TEST_F(CryptHostileHostTest, StoredDataWhoseBlockTheHostDropsDuringTheReadRaises182) {
    host.areas[3].bytes = {'s', 't', 'o', 'r', 'e', 'd', ' ', 'd', 'a', 't', 'a'};
    struct Case {
        const char* name;
        uint32_t replacementSize;  // 0: the block is only freed
    };
    const Case cases[] = {{"freed", 0}, {"freed and the entry taken by a smaller block", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.ClearRecords();
        uint32_t dropped = 0;
        host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
            if (block.code != SERVICE_READ_STREAM || dropped != 0) return;
            dropped = HandleAt(self, block.w1);
            self.FreeHandle(dropped);
            if (c.replacementSize != 0) {
                EXPECT_EQ(self.AllocHandle(c.replacementSize), dropped);
            }
        };
        ASSERT_TRUE(
            host.Call("ENCRYPT", ReferenceHost::StoredRef(3, 0, 11), host.Character("key")));
        host.onService = nullptr;
        ASSERT_NE(dropped, 0u);
        EXPECT_EQ(host.errors, std::vector<int32_t>{182});
        EXPECT_FALSE(host.result.has_value()) << "a value over a block that is gone";
        if (c.replacementSize != 0) host.FreeHandle(dropped);
    }
}

// A locked block may still be shrunk where it lies (Windows: GlobalReAlloc to fewer bytes):
// its address stays, but the bytes the read delivered past its new end are not the block's.
TEST(CryptHostileHost, StoredDataWhoseBlockTheHostShrinksDuringTheReadRaises182) {
    ReferenceHost host;
    std::string error;
    ASSERT_TRUE(host.Start(ProbeLibraryPath(), 256, 64, 1, &error)) << error;
    host.areas[3].bytes = std::vector<unsigned char>(64, 's');
    uint32_t shrunk = 0;
    uint32_t address = 0;
    uint32_t answer = 0;
    host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
        if (block.code != SERVICE_READ_STREAM || shrunk != 0) return;
        shrunk = HandleAt(self, block.w1);
        address = block.w1;
        answer = RunProbe(self, ProbeArgsFor(PROBE_RESIZE_HANDLE, {shrunk, 8})).answer;
    };
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::StoredRef(3, 0, 64), host.Character("key")));
    host.onService = nullptr;
    ASSERT_NE(shrunk, 0u);
    ASSERT_EQ(answer, 1u) << "the block was shrunk";
    EXPECT_EQ(AddressOf(host.Address(shrunk)), address) << "in place";
    EXPECT_EQ(host.errors, std::vector<int32_t>{182});
    EXPECT_FALSE(host.result.has_value()) << "a value longer than its block";
    host.Stop();
}

}  // namespace
