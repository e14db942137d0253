// The handle table through the host's own requests (allocate, address, free), and the
// operations without a dispatch code through the probe.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/machine_limits.h"

namespace {

class HandleTableTest : public LibraryTest {
  protected:
    void SetUp() override { StartHost(DefaultLibraryPath(), CAPACITY); }

    uint32_t Entry(uint32_t index) { return LoadWord(HandleEntryAddress(host.handles, index)); }
    std::vector<uint32_t> Entries() {
        std::vector<uint32_t> entries;
        for (uint32_t i = 0; i < CAPACITY; ++i) entries.push_back(Entry(i));
        return entries;
    }

    static constexpr uint16_t CAPACITY = 6;
};

TEST_F(HandleTableTest, AllocationWritesTheTagBeforeZeroFilledData) {
    const uint32_t handle = host.AllocHandle(100, 0xBEEF);
    ASSERT_EQ(handle, 1u);
    const unsigned char* data = host.Address(handle);
    ASSERT_NE(data, nullptr);
    uint16_t tag;
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 0xBEEF);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 100), std::vector<unsigned char>(100, 0));
    EXPECT_EQ(host.handles->hint, 1) << "the hint stays on the entry just taken";
    EXPECT_EQ(host.AllocHandle(1), 2u);
    EXPECT_EQ(host.handles->hint, 2);
}

TEST_F(HandleTableTest, OnlyTheLowHalfOfTheTagArgumentCounts) {
    const uint32_t handle = host.Request(DISPATCH_ALLOC_HANDLE, 4, 0xABCD0102u);
    uint16_t tag;
    std::memcpy(&tag, host.Address(handle) - 2, sizeof tag);
    EXPECT_EQ(tag, 0x0102);
}

TEST_F(HandleTableTest, FreeingBelowTheHintIsReusedFirst) {
    for (uint32_t expected = 1; expected < CAPACITY; ++expected) {
        EXPECT_EQ(host.AllocHandle(8), expected);
    }
    host.FreeHandle(3);
    EXPECT_EQ(Entry(3), 0u);
    EXPECT_EQ(host.handles->hint, 3);
    host.FreeHandle(4);
    EXPECT_EQ(host.handles->hint, 3) << "freeing above the hint leaves it";
    EXPECT_EQ(host.AllocHandle(8), 3u);
    EXPECT_EQ(host.AllocHandle(8), 4u);
}

TEST_F(HandleTableTest, AFullTableLeavesTheHintAtCapacity) {
    for (uint32_t i = 1; i < CAPACITY; ++i) ASSERT_NE(host.AllocHandle(8), 0u);
    EXPECT_EQ(host.AllocHandle(8), 0u);
    EXPECT_EQ(host.handles->hint, CAPACITY);
    EXPECT_EQ(host.AllocHandle(8), 0u);
    EXPECT_EQ(host.handles->hint, CAPACITY);
    host.FreeHandle(2);
    EXPECT_EQ(host.AllocHandle(8), 2u);
}

TEST_F(HandleTableTest, BadHandlesChangeNothing) {
    ASSERT_EQ(host.AllocHandle(8), 1u);
    ASSERT_EQ(host.AllocHandle(8), 2u);
    host.FreeHandle(2);
    const std::vector<uint32_t> before = Entries();
    const uint16_t hint = host.handles->hint;
    for (uint32_t bad :
         {0u, 2u /* already free */, uint32_t{CAPACITY}, 0x10000u + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        host.FreeHandle(bad);
        EXPECT_EQ(host.Address(bad), nullptr);
        EXPECT_EQ(Entries(), before);
        EXPECT_EQ(host.handles->hint, hint);
    }
}

TEST_F(HandleTableTest, SizesThatWrapAllocateNothing) {
    const std::vector<uint32_t> before = Entries();
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(host.AllocHandle(size), 0u);
        EXPECT_EQ(Entries(), before);
        EXPECT_EQ(host.handles->hint, 1);
    }
}

TEST_F(HandleTableTest, ARefusedAllocationKeepsTheHintOnTheFreeEntry) {
    ASSERT_EQ(host.AllocHandle(8), 1u);
    EXPECT_EQ(host.AllocHandle(0xFFFFFF00u), 0u) << "no platform hands out nearly 4 GiB here";
    EXPECT_EQ(host.handles->hint, 2);
    EXPECT_EQ(Entry(2), 0u);
}

using HandleProbeTest = ProbeTest;

ProbeArgs Op(ProbeOp op, uint32_t w0 = 0, uint32_t w1 = 0) {
    ProbeArgs args{};
    args.op = op;
    args.w[0] = w0;
    args.w[1] = w1;
    return args;
}

TEST_F(HandleProbeTest, SizeIsAtLeastWhatWasAskedFor) {
    for (uint32_t size : {0u, 1u, 7u, 4096u, 100000u}) {
        SCOPED_TRACE(size);
        const uint32_t handle = host.AllocHandle(size);
        EXPECT_GE(RunProbe(host, Op(PROBE_HANDLE_SIZE, handle)).answer, size);
        host.FreeHandle(handle);
    }
    EXPECT_EQ(RunProbe(host, Op(PROBE_HANDLE_SIZE, 0)).answer, 0u);
    EXPECT_EQ(RunProbe(host, Op(PROBE_HANDLE_SIZE, 200)).answer, 0u);
}

TEST_F(HandleProbeTest, ResizeKeepsDataAndZeroFillsGrowth) {
    const uint32_t handle = host.AllocHandle(4);
    std::memcpy(host.Address(handle), "abcd", 4);
    ASSERT_EQ(RunProbe(host, Op(PROBE_RESIZE_HANDLE, handle, 64 * 1024)).answer, 1u);
    EXPECT_GE(RunProbe(host, Op(PROBE_HANDLE_SIZE, handle)).answer, 64u * 1024);
    const unsigned char* data = host.Address(handle);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
    EXPECT_EQ(std::vector<unsigned char>(data + 4, data + 64 * 1024),
              std::vector<unsigned char>(64 * 1024 - 4, 0));
    uint16_t tag;
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 1) << "the tag moves with the block";
}

TEST_F(HandleProbeTest, ResizeRefusesBadHandlesAndWrappingSizes) {
    const uint32_t handle = host.AllocHandle(4);
    EXPECT_EQ(RunProbe(host, Op(PROBE_RESIZE_HANDLE, 0, 8)).answer, 0u);
    EXPECT_EQ(RunProbe(host, Op(PROBE_RESIZE_HANDLE, 250, 8)).answer, 0u);
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        EXPECT_EQ(RunProbe(host, Op(PROBE_RESIZE_HANDLE, handle, size)).answer, 0u);
        EXPECT_GE(RunProbe(host, Op(PROBE_HANDLE_SIZE, handle)).answer, 4u);
    }
}

TEST_F(HandleProbeTest, LockAndUnlockCountOnTheBlock) {
    const uint32_t handle = host.AllocHandle(4);
    EXPECT_EQ(RunProbe(host, Op(PROBE_LOCK_COUNT, handle)).answer, 0u);
    RunProbe(host, Op(PROBE_LOCK_HANDLE, handle));
    RunProbe(host, Op(PROBE_LOCK_HANDLE, handle));
    EXPECT_EQ(RunProbe(host, Op(PROBE_LOCK_COUNT, handle)).answer, 2u);
    RunProbe(host, Op(PROBE_UNLOCK_HANDLE, handle));
    EXPECT_EQ(RunProbe(host, Op(PROBE_LOCK_COUNT, handle)).answer, 1u);
    host.Address(handle);
    EXPECT_EQ(RunProbe(host, Op(PROBE_LOCK_COUNT, handle)).answer, 1u)
        << "learning the address leaves the count as it was";
}

TEST_F(HandleProbeTest, RoomForLooksOnlyAtTheHintEntry) {
    if (const std::string why = NoFreeRoomReason(1024); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunProbe(host, Op(PROBE_ROOM_FOR, 1024)).answer, 1u);
    EXPECT_EQ(RunProbe(host, Op(PROBE_ROOM_FOR, 0xFFFFFFFFu)).answer, 0u);
}

TEST(HandleRoomFor, TheLastEntryTakenMeansNoRoomEvenWithFreeEntriesBelow) {
    if (const std::string why = NoFreeRoomReason(16); !why.empty()) GTEST_SKIP() << why;
    // Entries 1 and 2 lie free below the host's starting hint of 3.
    ReferenceHost host;
    ASSERT_TRUE(host.Start(ProbeLibraryPath(), 5, 8, 3));
    ProbeArgs args{};
    args.op = PROBE_ROOM_FOR;
    args.w[0] = 16;
    const HostValue probe = ProbeArgsValue(host, args);  // takes entry 3
    EXPECT_EQ(RunProbe(host, probe).answer, 1u) << "entry 4 is still there to take";
    ASSERT_EQ(host.AllocHandle(1), 4u);
    ASSERT_EQ(host.handles->hint, 4);
    EXPECT_EQ(RunProbe(host, probe).answer, 0u);
    host.Stop();
}

}  // namespace
