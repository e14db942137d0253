// The slot table through the host's requests.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/host_fixture.h"

namespace {

// Sends add, get and remove requests to the library and compares the answers with the table in the
// host's memory. The fixture starts a host for each test, so indices count from 1 again. Occupied
// counts the non-zero entries itself, which checks `used` independently of the library's
// bookkeeping.
class SlotTableTest : public LibraryTest {
  protected:
    void SetUp() override { StartHost(DefaultLibraryPath(), 16, CAPACITY); }

    uint32_t Add(uint32_t value) { return host.Request(DISPATCH_ADD_SLOT, value); }
    uint32_t Get(uint32_t index) { return host.Request(DISPATCH_GET_SLOT, index); }
    void Remove(uint32_t index) { host.Request(DISPATCH_REMOVE_SLOT, index); }
    uint32_t Occupied() {
        uint32_t count = 0;
        for (uint32_t i = 0; i < CAPACITY; ++i) {
            count += LoadWord(SlotEntryAddress(host.slots, i)) != 0 ? 1 : 0;
        }
        return count;
    }

    // Entry 0 counts towards the capacity, so 5 leaves four usable slots, 1 to 4.
    static constexpr uint16_t CAPACITY = 5;
};

TEST_F(SlotTableTest, AddGetRemoveKeepUsedAndHintInStep) {
    EXPECT_EQ(Add(0x11111111u), 1u);
    EXPECT_EQ(Add(0x22222222u), 2u);
    EXPECT_EQ(Add(0x33333333u), 3u);
    EXPECT_EQ(Get(2), 0x22222222u);
    EXPECT_EQ(host.slots->used, 3);
    Remove(2);
    EXPECT_EQ(Get(2), 0u);
    EXPECT_EQ(host.slots->used, 2);
    EXPECT_EQ(host.slots->hint, 2);
    EXPECT_EQ(Add(0x44444444u), 2u) << "the freed slot is reused first";
    // Slot 3 is still taken, so the next free one is 4.
    EXPECT_EQ(Add(0x55555555u), 4u);
    EXPECT_EQ(Add(0x66666666u), 0u) << "entry 0 is never handed out";
    EXPECT_EQ(host.slots->hint, CAPACITY);
    EXPECT_EQ(host.slots->used, Occupied());
}

TEST_F(SlotTableTest, BadIndicesChangeNothing) {
    Add(7);
    for (uint32_t bad : {0u, 2u /* free */, uint32_t{CAPACITY}, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        Remove(bad);
        EXPECT_EQ(Get(bad), 0u);
        EXPECT_EQ(host.slots->used, 1);
        // Still 1 although slot 1 is taken: the hint is where a search may start, not necessarily
        // a free index.
        EXPECT_EQ(host.slots->hint, 1);
        EXPECT_EQ(Get(1), 7u);
    }
}

// The table ends at its capacity: a word of the host's right after it, even one that looks
// like a stored value, is neither read, removed nor filled.
TEST_F(SlotTableTest, TheIndexAtTheCapacityReachesNothingBeyondTheTable) {
    host.slotMemory.resize(host.slotMemory.size() + 2, 0);
    host.HandOverTables();
    const auto beyond = [&] { return LoadWord(SlotEntryAddress(host.slots, CAPACITY)); };
    StoreWord(SlotEntryAddress(host.slots, CAPACITY), 0x77777777u);
    EXPECT_EQ(Get(CAPACITY), 0u);
    Add(5);
    Remove(CAPACITY);
    EXPECT_EQ(beyond(), 0x77777777u);
    EXPECT_EQ(host.slots->used, 1);
    EXPECT_EQ(host.slots->hint, 1);
    // Filling the table stops at its last entry.
    for (uint32_t expected = 2; expected < CAPACITY; ++expected) EXPECT_EQ(Add(9), expected);
    StoreWord(SlotEntryAddress(host.slots, CAPACITY), 0);
    EXPECT_EQ(Add(0x66666666u), 0u);
    EXPECT_EQ(beyond(), 0u) << "no value stored past the table";
    EXPECT_EQ(host.slots->used, CAPACITY - 1);
    EXPECT_EQ(host.slots->hint, CAPACITY);
}

TEST_F(SlotTableTest, AZeroValueTakesNoSlot) {
    // Stored, a 0 would read back as a free entry while counted as used.
    EXPECT_EQ(Add(0), 0u);
    EXPECT_EQ(host.slots->used, 0);
    // Slot 1 is still available, so the refused 0 used up no index.
    EXPECT_EQ(Add(9), 1u);
    EXPECT_EQ(host.slots->used, Occupied());
}

}  // namespace
