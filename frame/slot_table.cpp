/*
 * Keeps nonzero 32-bit values in the calling thread's slot table, looked up afresh for each
 * operation. An entry of 0 is free, and `used` moves with each fill and clear. The search for a
 * free entry starts at `hint`, which removal pulls back.
 */
#include "frame/slot_table.h"

#include "frame/records.h"
#include "frame/thread_context.h"

namespace {

SlotTable* Table() {
    return CurrentThreadContext().slots;
}

uint32_t Entry(SlotTable* table, uint32_t index) {
    return LoadWord(SlotEntryAddress(table, index));
}

}  // namespace

uint32_t AddSlot(uint32_t value) {
    SlotTable* table = Table();
    // A stored 0 would read back as a free entry while counted in `used`.
    if (table == nullptr || value == 0) return 0;
    // Checked before the loop, because a hint at capacity would read past the last entry.
    if (table->hint < table->capacity) {
        while (Entry(table, table->hint) != 0) {
            table->hint = static_cast<uint16_t>(table->hint + 1);
            if (table->hint >= table->capacity) break;
        }
    }
    if (table->hint >= table->capacity) return 0;
    table->used = static_cast<uint16_t>(table->used + 1);
    StoreWord(SlotEntryAddress(table, table->hint), value);
    // The hint stays on the entry just filled; the next search steps over it.
    return table->hint;
}

void RemoveSlot(uint32_t index) {
    SlotTable* table = Table();
    if (table == nullptr || index == 0 || index >= table->capacity) return;
    // Clearing a free entry again would lower `used` twice.
    if (Entry(table, index) == 0) return;
    table->used = static_cast<uint16_t>(table->used - 1);
    StoreWord(SlotEntryAddress(table, index), 0);
    // With hint 5, removing 2 moves it to 2; removing 7 leaves it, as the search gets there later.
    if (index < table->hint) table->hint = static_cast<uint16_t>(index);
}

uint32_t GetSlot(uint32_t index) {
    SlotTable* table = Table();
    if (table == nullptr || index == 0 || index >= table->capacity) return 0;
    return Entry(table, index);
}
