/*
 * Turns small integer handles into memory blocks through the table that the current thread's
 * context points to, so a thread without one gets zero or null. Allocation searches upward from
 * the table's hint, stores the new block in the first empty entry and returns that entry's index.
 * Later calls find the block again by that index, and freeing empties the entry for reuse. Sizes
 * and addresses given to callers leave out the tag at the block's start.
 */
#include "frame/handle_table.h"

#include <cstring>

#include "frame/records.h"
#include "frame/thread_context.h"
#include "platform/platform.h"

namespace {

// A block carries a 2-byte tag before the data.
constexpr uint32_t TAG_BYTES = 2;
constexpr uint32_t LARGEST_DATA_SIZE = UINT32_MAX - TAG_BYTES;

HandleTable* Table() {
    return CurrentThreadContext().handles;
}

MemoryBlock Entry(HandleTable* table, uint32_t index) {
    return LoadWord(HandleEntryAddress(table, index));
}

// The block behind a valid, occupied handle; 0 otherwise.
MemoryBlock BlockOf(uint32_t handle) {
    HandleTable* table = Table();
    if (table == nullptr || handle == 0 || handle >= table->capacity) return 0;
    return Entry(table, handle);
}

}  // namespace

uint32_t AllocTaggedHandle(uint32_t size, uint16_t tag) {
    HandleTable* table = Table();
    if (table == nullptr) return 0;
    // size + 2 must not wrap into a tiny block that later writes would overrun.
    if (size > LARGEST_DATA_SIZE) return 0;
    if (table->hint >= table->capacity) return 0;
    // The hint stays on the entry just filled, so the next search steps past it: with entries 1
    // and 2 taken and hint 1, it stops at 3. A full table leaves the hint equal to the capacity,
    // and later calls fail at once until a free lowers it.
    while (Entry(table, table->hint) != 0) {
        table->hint = static_cast<uint16_t>(table->hint + 1);
        if (table->hint >= table->capacity) return 0;
    }
    const MemoryBlock block = BlockAlloc(BLOCK_MOVEABLE | BLOCK_ZEROINIT, size + TAG_BYTES);
    if (block == 0) return 0;
    StoreWord(HandleEntryAddress(table, table->hint), block);
    if (void* start = BlockLock(block)) std::memcpy(start, &tag, sizeof tag);
    BlockUnlock(block);
    return table->hint;
}

uint32_t AllocHandle(uint32_t size) {
    return AllocTaggedHandle(size, LIBRARY_TAG);
}

void FreeHandle(uint32_t handle) {
    const MemoryBlock block = BlockOf(handle);
    if (block == 0) return;
    HandleTable* table = Table();
    BlockFree(block);
    StoreWord(HandleEntryAddress(table, handle), 0);
    // Searches only move up, so an entry freed below the hint would never be found again: freeing
    // 5 with hint 9 sets it to 5.
    if (handle < table->hint) table->hint = static_cast<uint16_t>(handle);
}

unsigned char* HandleAddress(uint32_t handle) {
    const MemoryBlock block = BlockOf(handle);
    if (block == 0) return nullptr;
    auto* start = static_cast<unsigned char*>(BlockAddress(block));
    return start != nullptr ? start + TAG_BYTES : nullptr;
}

void LockHandle(uint32_t handle) {
    if (const MemoryBlock block = BlockOf(handle)) BlockLock(block);
}

void UnlockHandle(uint32_t handle) {
    if (const MemoryBlock block = BlockOf(handle)) BlockUnlock(block);
}

uint32_t HandleSize(uint32_t handle) {
    const MemoryBlock block = BlockOf(handle);
    if (block == 0) return 0;
    const uint32_t size = BlockSize(block);
    return size >= TAG_BYTES ? size - TAG_BYTES : 0;
}

unsigned char* HandleData(uint32_t handle, uint32_t length) {
    // BlockOf written out: this one is on the path of every call.
    HandleTable* table = Table();
    if (table == nullptr || handle == 0 || handle >= table->capacity) return nullptr;
    const MemoryBlock block = Entry(table, handle);
    if (block == 0) return nullptr;
    uint32_t size = 0;
    auto* start = static_cast<unsigned char*>(BlockSpan(block, &size));
    // The subtraction cannot wrap once size is known to be at least 2, whereas length + 2 could. A
    // 10-byte block satisfies lengths up to 8.
    if (start == nullptr || size < TAG_BYTES || size - TAG_BYTES < length) return nullptr;
    return start + TAG_BYTES;
}

uint16_t ResizeHandle(uint32_t handle, uint32_t size) {
    const MemoryBlock block = BlockOf(handle);
    if (block == 0 || size > LARGEST_DATA_SIZE) return 0;
    return BlockReAlloc(block, size + TAG_BYTES, BLOCK_ZEROINIT) != 0 ? 1 : 0;
}

uint32_t HandleRoomFor(uint32_t bytes) {
    HandleTable* table = Table();
    if (table == nullptr || table->hint >= table->capacity) return 0;
    // Only the hint's entry is examined: if it is taken and is the last one, as 15 is with
    // capacity 16, nothing is left.
    if (Entry(table, table->hint) != 0 && table->hint + 1u >= table->capacity) return 0;
    return BlockCompact(bytes) > bytes ? 1 : 0;
}

uint32_t HandleLockCount(uint32_t handle) {
    const MemoryBlock block = BlockOf(handle);
    return block != 0 ? BlockLockCount(block) : 0;
}
