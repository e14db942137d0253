// The handle table through the host's own requests (allocate, address, free), and the
// operations without a dispatch code through the probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/machine_limits.h"

namespace {

// Pins down how the entries, the hint and the blocks behind them change together. Tests on the
// six-entry table send allocate, address and free requests, then read the entries and the hint
// straight from the table the host owns. The probe tests reach size, resize, lock count and the
// room check through RunProbe, against handles the same host has allocated. Allocation searches
// upwards from the hint, so the order of allocating and freeing within a test decides which handle
// comes next, and many expected numbers depend on it.
class HandleTableTest : public LibraryTest {
  protected:
    // Google Test runs this before each test, so a test can count on an empty table and on its
    // first allocation being handle 1.
    void SetUp() override { StartHost(DefaultLibraryPath(), CAPACITY); }

    uint32_t Entry(uint32_t index) { return LoadWord(HandleEntryAddress(host.handles, index)); }
    // A snapshot of the whole table, entry 0 included, so that comparing before and after catches
    // a stray write to an entry the test did not name.
    std::vector<uint32_t> Entries() {
        std::vector<uint32_t> entries;
        for (uint32_t i = 0; i < CAPACITY; ++i) entries.push_back(Entry(i));
        return entries;
    }

    // Counts entry 0, which is never handed out, so handles run from 1 to 5 and the sixth
    // allocation would already be one too many.
    static constexpr uint16_t CAPACITY = 6;
};

TEST_F(HandleTableTest, AllocationWritesTheTagBeforeZeroFilledData) {
    const uint32_t handle = host.AllocHandle(100, 0xBEEF);
    ASSERT_EQ(handle, 1u);
    const unsigned char* data = host.Address(handle);
    ASSERT_NE(data, nullptr);
    uint16_t tag;
    // The tag lies in the two bytes just before the address the host gets. It is copied out rather
    // than read through a cast pointer, which keeps the read free of alignment and aliasing rules.
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 0xBEEF);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 100), std::vector<unsigned char>(100, 0));
    EXPECT_EQ(host.handles->hint, 1) << "the hint stays on the entry just taken";
    // The search starts at the hint, finds entry 1 taken and goes on to entry 2, which then
    // becomes the hint.
    EXPECT_EQ(host.AllocHandle(1), 2u);
    EXPECT_EQ(host.handles->hint, 2);
}

TEST_F(HandleTableTest, OnlyTheLowHalfOfTheTagArgumentCounts) {
    // The argument is a full word but the tag has 16 bits: of 0xABCD0102 only 0x0102 is stored.
    const uint32_t handle = host.Request(DISPATCH_ALLOC_HANDLE, 4, 0xABCD0102u);
    uint16_t tag;
    std::memcpy(&tag, host.Address(handle) - 2, sizeof tag);
    EXPECT_EQ(tag, 0x0102);
}

TEST_F(HandleTableTest, FreeingBelowTheHintIsReusedFirst) {
    // Fills entries 1 to 5 and leaves the hint on 5, so that the frees below both happen under a
    // full table.
    for (uint32_t expected = 1; expected < CAPACITY; ++expected) {
        EXPECT_EQ(host.AllocHandle(8), expected);
    }
    host.FreeHandle(3);
    EXPECT_EQ(Entry(3), 0u);
    EXPECT_EQ(host.handles->hint, 3);
    host.FreeHandle(4);
    EXPECT_EQ(host.handles->hint, 3) << "freeing above the hint leaves it";
    // Starting from hint 3 the search takes entry 3 at once. The next one finds 3 taken and steps
    // up to 4, so an entry freed above the hint is still found.
    EXPECT_EQ(host.AllocHandle(8), 3u);
    EXPECT_EQ(host.AllocHandle(8), 4u);
}

TEST_F(HandleTableTest, AFullTableLeavesTheHintAtCapacity) {
    for (uint32_t i = 1; i < CAPACITY; ++i) ASSERT_NE(host.AllocHandle(8), 0u);
    EXPECT_EQ(host.AllocHandle(8), 0u);
    // The failed search ends at 6, one past the last index. A second failure starts there and must
    // neither move the hint further nor wrap it round.
    EXPECT_EQ(host.handles->hint, CAPACITY);
    EXPECT_EQ(host.AllocHandle(8), 0u);
    EXPECT_EQ(host.handles->hint, CAPACITY);
    // Freeing has to pull the hint back from 6 to 2. Since the search only goes upwards, entry 2
    // would otherwise stay out of reach.
    host.FreeHandle(2);
    EXPECT_EQ(host.AllocHandle(8), 2u);
}

TEST_F(HandleTableTest, BadHandlesChangeNothing) {
    ASSERT_EQ(host.AllocHandle(8), 1u);
    ASSERT_EQ(host.AllocHandle(8), 2u);
    host.FreeHandle(2);
    const std::vector<uint32_t> before = Entries();
    const uint16_t hint = host.handles->hint;
    // 6 is the first index past the table. 0x10001 has 1 in its low 16 bits, so a library that cut
    // handles down to 16 bits would take it for the live handle 1 and free that.
    for (uint32_t bad :
         {0u, 2u /* already free */, uint32_t{CAPACITY}, 0x10000u + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        host.FreeHandle(bad);
        EXPECT_EQ(host.Address(bad), nullptr);
        EXPECT_EQ(Entries(), before);
        EXPECT_EQ(host.handles->hint, hint);
    }
}

// An entry is the host's to write: one that names a block freed long ago, or a value that was
// never a block, must reach no memory, and freeing through it must free nothing that lives.
TEST_F(HandleTableTest, EntriesNamingFreedOrForgedBlocksAreRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "the blocks are the system's movable memory, whose handle checks are its own";
#else
    ASSERT_EQ(host.AllocHandle(8), 1u);
    // The raw entry value is kept while the block lives, because freeing clears the entry to 0.
    const uint32_t stale = Entry(1);
    host.FreeHandle(1);
    for (int round = 0; round < 50; ++round) {  // the freed block's place taken again and again
        ASSERT_EQ(host.AllocHandle(8), 1u);
        host.FreeHandle(1);
    }
    ASSERT_EQ(host.AllocHandle(8), 1u);
    unsigned char* live = host.Address(1);
    ASSERT_NE(live, nullptr);
    live[0] = 'x';
    const uint32_t liveEntry = Entry(1);
    // The new block must have a different entry value from the first one. Were they equal, the
    // stale value would simply name the live block and there would be nothing to refuse.
    ASSERT_NE(liveEntry, stale);
    // After the stale value come near misses of the live one: bit 20 flipped, one more, one less,
    // and the top twelve bits set. The last three are fixed values chosen without regard to it.
    const uint32_t forgeries[] = {stale,
                                  liveEntry ^ 0x00100000u,
                                  liveEntry + 1,
                                  liveEntry - 1,
                                  liveEntry | 0xFFF00000u,
                                  0x000FFFFFu,
                                  0xFFFFFFFFu,
                                  0x12345678u};
    for (const uint32_t forged : forgeries) {
        SCOPED_TRACE(forged);
        // The forged value goes into entry 2 while entry 1 keeps the true one, so the live block
        // can still be checked through handle 1 after the free through handle 2.
        StoreWord(HandleEntryAddress(host.handles, 2), forged);
        EXPECT_EQ(host.Address(2), nullptr);
        host.FreeHandle(2);
        EXPECT_EQ(host.Address(1), live) << "the live block is untouched";
        EXPECT_EQ(live[0], 'x');
    }
#endif
}

TEST_F(HandleTableTest, SizesThatWrapAllocateNothing) {
    const std::vector<uint32_t> before = Entries();
    // Two tag bytes stand before the data, and adding them in 32 bits turns 0xFFFFFFFF into 1 and
    // 0xFFFFFFFE into 0. Without a check, a tiny block would pass for one of almost 4 GiB.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(host.AllocHandle(size), 0u);
        EXPECT_EQ(Entries(), before);
        EXPECT_EQ(host.handles->hint, 1);
    }
}

TEST_F(HandleTableTest, ARefusedAllocationKeepsTheHintOnTheFreeEntry) {
    ASSERT_EQ(host.AllocHandle(8), 1u);
    // With the tag bytes this size is 0xFFFFFF02 and does not wrap, so the request gets as far as
    // entry 2 before it fails. The entry must stay 0, or the table would name a block that does
    // not exist.
    EXPECT_EQ(host.AllocHandle(0xFFFFFF00u), 0u) << "no platform hands out nearly 4 GiB here";
    EXPECT_EQ(host.handles->hint, 2);
    EXPECT_EQ(Entry(2), 0u);
}

using HandleProbeTest = ProbeTest;

TEST_F(HandleProbeTest, SizeIsAtLeastWhatWasAskedFor) {
    for (uint32_t size : {0u, 1u, 7u, 4096u, 100000u}) {
        SCOPED_TRACE(size);
        const uint32_t handle = host.AllocHandle(size);
        // At least, not equal: an allocator may round a block up and report the larger size.
        EXPECT_GE(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer, size);
        host.FreeHandle(handle);
    }
    // Handles 0 and 200 name no block here, and the answer for them is 0.
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {0})).answer, 0u);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {200})).answer, 0u);
}

TEST_F(HandleProbeTest, ResizeKeepsDataAndZeroFillsGrowth) {
    const uint32_t handle = host.AllocHandle(4);
    std::memcpy(host.Address(handle), "abcd", 4);
    ASSERT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, 64 * 1024})).answer, 1u);
    EXPECT_GE(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer, 64u * 1024);
    // The address is asked for again, since an unlocked block may have moved while growing and the
    // earlier pointer would then dangle.
    const unsigned char* data = host.Address(handle);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
    EXPECT_EQ(std::vector<unsigned char>(data + 4, data + 64 * 1024),
              std::vector<unsigned char>(64 * 1024 - 4, 0));
    uint16_t tag;
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 1) << "the tag moves with the block";
}

// A lock promises the address: resizing a locked block may grow it where it lies, shrink it, or
// refuse, but never move it, and the data stays. The growth asked for is far beyond what an
// allocator could extend in place, so a block store that moves locked blocks is caught here.
// Unlocked, the same resize may move the block, and the data moves with it.
TEST_F(HandleProbeTest, ResizeNeverMovesALockedBlock) {
    const std::vector<unsigned char> text = {'s', 'i', 'x', 't', 'e', 'e', 'n', ' ',
                                             'b', 'y', 't', 'e', 's', '!', '!', '!'};
    const uint32_t handle = host.AllocHandle(16, 7);
    std::memcpy(host.Address(handle), text.data(), text.size());
    RunProbe(host, ProbeArgsFor(PROBE_LOCK_HANDLE, {handle}));
    // Taken after the lock, because the address is promised only from then on.
    const unsigned char* locked = host.Address(handle);
    uint32_t size = 16;
    // Grows to 1 MiB, shrinks to 8 bytes, then asks for 2 MiB. Either answer is accepted in each
    // round; what counts is that the block matches the answer given.
    for (const uint32_t wanted : {1u << 20, 8u, 1u << 21}) {
        SCOPED_TRACE(wanted);
        const uint32_t answer =
            RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, wanted})).answer;
        ASSERT_LE(answer, 1u);
        EXPECT_EQ(host.Address(handle), locked) << "a locked block moved";
        const uint32_t reported = RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer;
        if (answer == 1) {
            size = wanted;
            EXPECT_GE(reported, wanted);
        } else {
            EXPECT_GE(reported, size) << "a refused resize leaves the block as it was";
        }
        const unsigned char* data = host.Address(handle);
        // Bytes cut off by a granted shrink are gone: with size at 8, only the first 8 of the 16
        // text bytes are compared.
        const size_t kept = std::min<size_t>(size, text.size());
        EXPECT_EQ(std::vector<unsigned char>(data, data + kept),
                  std::vector<unsigned char>(text.begin(), text.begin() + kept));
        EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {handle})).answer, 1u);
    }

    RunProbe(host, ProbeArgsFor(PROBE_UNLOCK_HANDLE, {handle}));
    // With the lock released there is no reason left to refuse, so this growth to 4 MiB must
    // succeed, whether or not the block moves.
    ASSERT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, 4u << 20})).answer, 1u);
    const unsigned char* data = host.Address(handle);
    const size_t kept = std::min<size_t>(size, text.size());
    EXPECT_EQ(std::vector<unsigned char>(data, data + kept),
              std::vector<unsigned char>(text.begin(), text.begin() + kept));
    uint16_t tag;
    std::memcpy(&tag, data - 2, sizeof tag);
    EXPECT_EQ(tag, 7);
}

TEST_F(HandleProbeTest, ResizeRefusesBadHandlesAndWrappingSizes) {
    const uint32_t handle = host.AllocHandle(4);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {0, 8})).answer, 0u);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {250, 8})).answer, 0u);
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        // A refused resize must leave the old block in place, which the size of at least 4
        // confirms.
        EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_RESIZE_HANDLE, {handle, size})).answer, 0u);
        EXPECT_GE(RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {handle})).answer, 4u);
    }
}

TEST_F(HandleProbeTest, LockAndUnlockCountOnTheBlock) {
    const uint32_t handle = host.AllocHandle(4);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {handle})).answer, 0u);
    // Locks nest: two locks and one unlock leave the block locked once.
    RunProbe(host, ProbeArgsFor(PROBE_LOCK_HANDLE, {handle}));
    RunProbe(host, ProbeArgsFor(PROBE_LOCK_HANDLE, {handle}));
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {handle})).answer, 2u);
    RunProbe(host, ProbeArgsFor(PROBE_UNLOCK_HANDLE, {handle}));
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {handle})).answer, 1u);
    host.Address(handle);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {handle})).answer, 1u)
        << "learning the address leaves the count as it was";
}

// Whether an allocation looks possible is judged from the entry at the hint and the existence of
// one entry after it, never by scanning the table: a full table whose hint rests on a taken entry
// with entries after it says yes, and the last entry, free, says yes.
TEST_F(HandleProbeTest, RoomForLooksOnlyAtTheHintEntry) {
    if (const std::string why = NoFreeRoomReason(1024); !why.empty()) GTEST_SKIP() << why;
    // The probe's arguments take entries of their own before the table fills up.
    const HostValue small = ProbeArgsValue(host, ProbeArgsFor(PROBE_ROOM_FOR, {16}));
    const HostValue huge = ProbeArgsValue(host, ProbeArgsFor(PROBE_ROOM_FOR, {0xFFFFFFFFu}));
    const auto roomFor = [&](const HostValue& probe) { return RunProbe(host, probe).answer; };
    EXPECT_EQ(roomFor(small), 1u);
    EXPECT_EQ(roomFor(huge), 0u) << "no platform has a free block larger than 4 GiB - 1";

    // Allocates until the table refuses, keeping the highest handle given out. The failed last
    // attempt is also what pushes the hint to the capacity.
    uint32_t last = 0;
    while (const uint32_t handle = host.AllocHandle(1)) last = handle;
    ASSERT_EQ(last, host.handles->capacity - 1u);
    ASSERT_EQ(host.handles->hint, host.handles->capacity);
    EXPECT_EQ(roomFor(small), 0u) << "the hint is past the last entry";

    // Freeing entry 10 pulls the hint down to it, and taking it again leaves the hint there: a
    // full table whose hint is not at the end.
    host.FreeHandle(10);
    ASSERT_EQ(host.AllocHandle(1), 10u);
    ASSERT_EQ(host.handles->hint, 10);
    EXPECT_EQ(roomFor(small), 1u) << "entry 10 is taken, entry 11 exists: the full table is "
                                     "not looked at";
    EXPECT_EQ(host.AllocHandle(1), 0u) << "though no entry is free";

    // The failed allocation above has moved the hint from 10 to the capacity. That is why this
    // free can lower it to the last entry; from 10 it would not have moved.
    host.FreeHandle(last);
    ASSERT_EQ(host.handles->hint, last);
    EXPECT_EQ(roomFor(small), 1u) << "the last entry, free";
    EXPECT_EQ(roomFor(huge), 0u);
}

// Room means a free block strictly larger than the bytes asked for: exactly the largest block
// the platform reports is no room, one byte less is.
TEST_F(HandleProbeTest, RoomForWantsMoreThanTheBytesAskedFor) {
    if (const std::string why = NoFreeRoomReason(1024); !why.empty()) GTEST_SKIP() << why;
    const struct {
        int32_t beside;
        uint32_t room;
    } cases[] = {{-4096, 1}, {-1, 1}, {0, 0}, {1, 0}, {4096, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beside);
        EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_ROOM_BESIDE_LARGEST,
                                              {static_cast<uint32_t>(c.beside)}))
                      .answer,
                  c.room);
    }
}

// The table ends at its capacity. The word after its last entry is the host's, whatever it
// holds: here the block of a live handle, which no operation on the index `capacity` may
// reach, free, lock or resize.
TEST_F(HandleProbeTest, TheIndexAtTheCapacityReachesNothingBeyondTheTable) {
    const uint32_t live = host.AllocHandle(16);
    std::memcpy(host.Address(live), "live block data!", 16);
    const uint32_t capacity = host.handles->capacity;
    const uint32_t block = LoadWord(HandleEntryAddress(host.handles, live));
    host.handleMemory.push_back(block);
    host.HandOverTables();
    ASSERT_EQ(LoadWord(HandleEntryAddress(host.handles, capacity)), block);
    const auto probe = [&](ProbeOp op, std::vector<uint32_t> words) {
        return RunProbe(host, ProbeArgsFor(op, words)).answer;
    };

    EXPECT_EQ(host.Address(capacity), nullptr);
    EXPECT_EQ(probe(PROBE_HANDLE_SIZE, {capacity}), 0u);
    EXPECT_EQ(probe(PROBE_RESIZE_HANDLE, {capacity, 4}), 0u);
    probe(PROBE_LOCK_HANDLE, {capacity});
    EXPECT_EQ(probe(PROBE_LOCK_COUNT, {live}), 0u);
    probe(PROBE_LOCK_HANDLE, {live});
    probe(PROBE_UNLOCK_HANDLE, {capacity});
    EXPECT_EQ(probe(PROBE_LOCK_COUNT, {live}), 1u);
    // A value whose handle is the capacity holds no data, so ENCRYPT has none to transform.
    HostValue beyond = host.Character("0123456789abcdef");
    const uint32_t own = beyond.handle;
    beyond.handle = capacity;
    host.ClearRecords();
    ASSERT_TRUE(host.Call("ENCRYPT", beyond, host.Character("key")));
    EXPECT_EQ(host.errors, std::vector<int32_t>{182});
    host.FreeHandle(own);
    const uint16_t hint = host.handles->hint;
    host.FreeHandle(capacity);
    EXPECT_EQ(host.handles->hint, hint);
    EXPECT_EQ(LoadWord(HandleEntryAddress(host.handles, capacity)), block);

    const unsigned char* data = host.Address(live);
    ASSERT_NE(data, nullptr) << "the live block was freed";
    EXPECT_EQ(std::memcmp(data, "live block data!", 16), 0);
    EXPECT_EQ(probe(PROBE_HANDLE_SIZE, {live}), 16u);
    // The table's own last entry is still an entry like any other.
    host.handleMemory.pop_back();
    host.HandOverTables();
}

TEST(HandleRoomFor, TheLastEntryTakenMeansNoRoomEvenWithFreeEntriesBelow) {
    if (const std::string why = NoFreeRoomReason(16); !why.empty()) GTEST_SKIP() << why;
    // Entries 1 and 2 lie free below the host's starting hint of 3.
    ReferenceHost host;
    // Capacity 5 makes entry 4 the last one, and the search going up from 3 never touches entries
    // 1 and 2.
    ASSERT_TRUE(host.Start(ProbeLibraryPath(), 5, 8, 3));
    const HostValue probe =
        ProbeArgsValue(host, ProbeArgsFor(PROBE_ROOM_FOR, {16}));  // takes entry 3
    EXPECT_EQ(RunProbe(host, probe).answer, 1u) << "entry 4 is still there to take";
    ASSERT_EQ(host.AllocHandle(1), 4u);
    ASSERT_EQ(host.handles->hint, 4);
    // The hint entry 4 is taken and there is no entry 5, so the answer is no, although 1 and 2 are
    // free.
    EXPECT_EQ(RunProbe(host, probe).answer, 0u);
    host.Stop();
}

}  // namespace
