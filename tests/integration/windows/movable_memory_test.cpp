// The library on the system's own movable memory: what the POSIX block store only imitates.
// The host reads the blocks behind its handle table with the real Global* calls.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

HGLOBAL BlockOf(const ReferenceHost& host, uint32_t handle) {
    return reinterpret_cast<HGLOBAL>(
        static_cast<uintptr_t>(LoadWord(HandleEntryAddress(host.handles, handle))));
}

UINT LockCount(HGLOBAL block) {
    return GlobalFlags(block) & GMEM_LOCKCOUNT;
}

using MovableMemoryTest = ProbeTest;

TEST_F(MovableMemoryTest, HandlesAreMovableGlobalBlocksWithTagAndZeroedData) {
    for (uint32_t size : {0u, 1u, 7u, 4096u, 1u << 20}) {
        SCOPED_TRACE(size);
        const uint32_t handle = host.AllocHandle(size, 9);
        ASSERT_NE(handle, 0u);
        const HGLOBAL block = BlockOf(host, handle);
        auto* start = static_cast<unsigned char*>(GlobalLock(block));
        ASSERT_NE(start, nullptr);
        EXPECT_NE(static_cast<void*>(start), static_cast<void*>(block))
            << "a fixed block's handle is its address; a movable one's is not";
        EXPECT_EQ(GlobalHandle(start), block);
        EXPECT_EQ(host.Address(handle), start + 2);
        uint16_t tag = 0;
        std::memcpy(&tag, start, sizeof tag);
        EXPECT_EQ(tag, 9);
        EXPECT_EQ(std::vector<unsigned char>(start + 2, start + 2 + size),
                  std::vector<unsigned char>(size, 0));

        EXPECT_GE(GlobalSize(block), size + 2);
        const uint32_t reported = RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer;
        EXPECT_GE(reported, size);
        EXPECT_EQ(reported, GlobalSize(block) - 2);

        EXPECT_EQ(LockCount(block), 1u) << "only this test's lock: allocation and address "
                                           "lookups leave none behind";
        GlobalUnlock(block);
        host.FreeHandle(handle);
    }
}

TEST_F(MovableMemoryTest, EachCallOnAVariableAddsOneLockToItsBlock) {
    host.SetCharacterVariable("name", "a variable in movable memory");
    const HostValue key = host.Character("the key");
    const uint32_t handle = host.variables["name"].handle;
    const HGLOBAL block = BlockOf(host, handle);
    ASSERT_EQ(LockCount(block), 0u);
    for (UINT call = 1; call <= 3; ++call) {
        ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("name"), key));
        ASSERT_TRUE(host.errors.empty());
        ASSERT_EQ(host.variables["name"].handle, handle);
        EXPECT_EQ(LockCount(block), call);
    }
    // Locked three times, the block cannot have moved: its address is the one the handle gives.
    EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(block)) + 2, host.Address(handle));
    GlobalUnlock(block);
}

TEST_F(MovableMemoryTest, ResizeKeepsTheHandleAndTheDataOfAnUnlockedBlock) {
    const uint32_t handle = host.AllocHandle(16, 3);
    std::memcpy(host.Address(handle), "sixteen bytes!!!", 16);
    const HGLOBAL block = BlockOf(host, handle);

    constexpr uint32_t grown = 100000;
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, grown})).answer, 1u);
    EXPECT_EQ(BlockOf(host, handle), block) << "a movable block keeps its handle";
    EXPECT_GE(GlobalSize(block), grown + 2);
    EXPECT_GE(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer, grown);
    const unsigned char* data = host.Address(handle);
    EXPECT_EQ(std::memcmp(data, "sixteen bytes!!!", 16), 0);
    EXPECT_EQ(std::vector<unsigned char>(data + 16, data + grown),
              std::vector<unsigned char>(grown - 16, 0))
        << "the grown part is zero-filled";
    uint16_t tag = 0;
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 3);

    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, 4})).answer, 1u);
    EXPECT_GE(GlobalSize(block), 6u);
    EXPECT_EQ(std::memcmp(host.Address(handle), "sixt", 4), 0);
    EXPECT_EQ(LockCount(block), 0u);
}

TEST_F(MovableMemoryTest, ResizeNeverMovesALockedBlock) {
    const uint32_t handle = host.AllocHandle(16);
    RunProbe(host, ProbeArgsFor(PROBE_LOCK_HANDLE, {handle}));
    const HGLOBAL block = BlockOf(host, handle);
    const unsigned char* before = host.Address(handle);

    // Without GMEM_MOVEABLE the system may only grow a locked block where it lies; whether
    // that is possible is the system's business, but the address must hold either way.
    const uint32_t grown = 1u << 20;
    const uint32_t answer =
        RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, grown})).answer;
    EXPECT_EQ(host.Address(handle), before);
    EXPECT_EQ(BlockOf(host, handle), block);
    if (answer == 1) {
        EXPECT_GE(GlobalSize(block), grown + 2);
    } else {
        EXPECT_EQ(answer, 0u);
        EXPECT_EQ(GlobalSize(block), 18u) << "a refused resize leaves the block as it was";
    }
    EXPECT_EQ(LockCount(block), 1u);
}

TEST_F(MovableMemoryTest, RoomForFollowsTheSystemsLargestFreeBlock) {
    // GlobalCompact is the whole of the platform's answer: Windows reports its largest free
    // block; Wine reports none at all, so there HandleRoomFor always says no.
    for (uint32_t bytes : {0u, 16u, 1024u, 1u << 20, 0xFFFFFFF0u}) {
        SCOPED_TRACE(bytes);
        const bool room = GlobalCompact(bytes) > bytes;
        EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_ROOM_FOR, {bytes})).answer, room ? 1u : 0u);
    }
}

}  // namespace
