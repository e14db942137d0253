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

}  // namespace
