// A block store with the contract of movable global memory: stable handles, a lock count,
// zero fill, reallocation that moves only an unlocked block.
//
// A handle names a slot and the slot's generation: index | generation << INDEX_BITS. A slot
// stores the handle it was last given out under, and 0 while it is free, so a handle is good
// exactly when its slot holds it: a stale handle (its block freed, the slot since reused) and a
// forged one are refused by one comparison. Freed slots go to the back of a queue and take the
// next generation (of GENERATION_COUNT), so a stale handle could come back to life only after
// its slot has been reused that many times.
//
// Slots live in chunks that never move until the store is released, so finding a slot is a
// mask, two loads and a compare, without a lock. What changes which blocks exist (allocation,
// freeing, reallocation) takes the store's mutex. A host that frees or reallocates a block on
// one thread while it uses the same block on another races with itself, as with the system's
// own movable memory; the store's own structures stay sound whatever the threads do.
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

constexpr uint32_t INDEX_BITS = 20;
constexpr uint32_t INDEX_MASK = (1u << INDEX_BITS) - 1;
constexpr uint32_t GENERATION_COUNT = (1u << (32 - INDEX_BITS)) - 1;  // generations 1..4095
constexpr uint32_t CHUNK_BITS = 10;
constexpr uint32_t CHUNK_SLOTS = 1u << CHUNK_BITS;
constexpr uint32_t CHUNK_COUNT = 1u << (INDEX_BITS - CHUNK_BITS);
constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;

struct Slot {
    std::atomic<uint32_t> handle;  // the live handle, 0 while free
    std::atomic<unsigned char*> data;
    std::atomic<uint32_t> size;  // what the owner asked for, and what BlockSize reports
    std::atomic<uint32_t> locks;
    // Under the mutex.
    uint32_t capacity;    // what the allocation really holds
    uint32_t generation;  // of the next handle given out (while free) or of the live one
    uint32_t nextFree;
};

std::mutex storeMutex;
std::atomic<Slot*> chunks[CHUNK_COUNT];
// Under the mutex: slots never used yet start at `fresh`; freed ones queue from head to tail.
uint32_t fresh = 0;
uint32_t freeHead = NO_SLOT;
uint32_t freeTail = NO_SLOT;

Slot* SlotAt(uint32_t index) {
    Slot* chunk = chunks[index >> CHUNK_BITS].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[index & (CHUNK_SLOTS - 1)] : nullptr;
}

// On the path of every handle the host uses: a mask, two loads and a compare.
inline Slot* Find(MemoryBlock handle) {
    if (handle == 0) return nullptr;
    const uint32_t index = handle & INDEX_MASK;
    Slot* chunk = chunks[index >> CHUNK_BITS].load(std::memory_order_acquire);
    if (chunk == nullptr) return nullptr;
    Slot* slot = &chunk[index & (CHUNK_SLOTS - 1)];
    return slot->handle.load(std::memory_order_acquire) == handle ? slot : nullptr;
}

// A free slot's index, under the mutex; NO_SLOT when the store is full or memory is short.
uint32_t TakeSlot() {
    if (freeHead != NO_SLOT) {
        const uint32_t index = freeHead;
        freeHead = SlotAt(index)->nextFree;
        if (freeHead == NO_SLOT) freeTail = NO_SLOT;
        return index;
    }
    if (fresh > INDEX_MASK) return NO_SLOT;
    std::atomic<Slot*>& chunk = chunks[fresh >> CHUNK_BITS];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        auto* slots = static_cast<Slot*>(std::calloc(CHUNK_SLOTS, sizeof(Slot)));
        if (slots == nullptr) return NO_SLOT;
        for (uint32_t i = 0; i < CHUNK_SLOTS; ++i) {
            new (&slots[i]) Slot{{0}, {nullptr}, {0}, {0}, 0, 1, NO_SLOT};
        }
        chunk.store(slots, std::memory_order_release);
    }
    return fresh++;
}

void QueueSlot(uint32_t index) {
    SlotAt(index)->nextFree = NO_SLOT;
    if (freeTail == NO_SLOT) {
        freeHead = index;
    } else {
        SlotAt(freeTail)->nextFree = index;
    }
    freeTail = index;
}

size_t AtLeastOne(uint32_t bytes) {
    return bytes == 0 ? 1 : bytes;
}

}  // namespace

MemoryBlock BlockAlloc(uint32_t /*flags: always movable and zero-filled here*/, uint32_t bytes) {
    auto* data = static_cast<unsigned char*>(std::calloc(AtLeastOne(bytes), 1));
    if (data == nullptr) return 0;
    std::lock_guard<std::mutex> guard(storeMutex);
    const uint32_t index = TakeSlot();
    if (index == NO_SLOT) {
        std::free(data);
        return 0;
    }
    Slot* slot = SlotAt(index);
    slot->data.store(data, std::memory_order_relaxed);
    slot->size.store(bytes, std::memory_order_relaxed);
    slot->locks.store(0, std::memory_order_relaxed);
    slot->capacity = bytes;
    const MemoryBlock handle = slot->generation << INDEX_BITS | index;
    slot->handle.store(handle, std::memory_order_release);
    return handle;
}

void* BlockLock(MemoryBlock handle) {
    Slot* slot = Find(handle);
    if (slot == nullptr) return nullptr;
    slot->locks.fetch_add(1, std::memory_order_relaxed);
    return slot->data.load(std::memory_order_relaxed);
}

void* BlockAddress(MemoryBlock handle) {
    Slot* slot = Find(handle);
    return slot != nullptr ? slot->data.load(std::memory_order_relaxed) : nullptr;
}

void* BlockSpan(MemoryBlock handle, uint32_t* size) {
    Slot* slot = Find(handle);
    if (slot == nullptr) {
        *size = 0;
        return nullptr;
    }
    *size = slot->size.load(std::memory_order_relaxed);
    return slot->data.load(std::memory_order_relaxed);
}

void BlockUnlock(MemoryBlock handle) {
    Slot* slot = Find(handle);
    if (slot == nullptr) return;
    uint32_t locks = slot->locks.load(std::memory_order_relaxed);
    while (locks > 0 &&
           !slot->locks.compare_exchange_weak(locks, locks - 1, std::memory_order_relaxed)) {
    }
}

void BlockFree(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Slot* slot = Find(handle);
    if (slot == nullptr) return;
    slot->handle.store(0, std::memory_order_release);
    std::free(slot->data.exchange(nullptr, std::memory_order_relaxed));
    slot->generation = slot->generation % GENERATION_COUNT + 1;
    QueueSlot(handle & INDEX_MASK);
}

uint32_t BlockSize(MemoryBlock handle) {
    Slot* slot = Find(handle);
    return slot != nullptr ? slot->size.load(std::memory_order_relaxed) : 0;
}

uint32_t BlockLockCount(MemoryBlock handle) {
    Slot* slot = Find(handle);
    return slot != nullptr ? slot->locks.load(std::memory_order_relaxed) : 0;
}

MemoryBlock BlockReAlloc(MemoryBlock handle, uint32_t bytes, uint32_t flags) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Slot* slot = Find(handle);
    if (slot == nullptr) return 0;
    unsigned char* data = slot->data.load(std::memory_order_relaxed);
    const uint32_t size = slot->size.load(std::memory_order_relaxed);
    if (bytes > slot->capacity) {
        // A locked block's address is in use: it may grow only where it stands, which this
        // store cannot do, unless the caller allows the move.
        if (slot->locks.load(std::memory_order_relaxed) > 0 && (flags & BLOCK_MOVEABLE) == 0) {
            return 0;
        }
        data = static_cast<unsigned char*>(std::realloc(data, AtLeastOne(bytes)));
        if (data == nullptr) return 0;
        slot->data.store(data, std::memory_order_relaxed);
        slot->capacity = bytes;
    }
    if (bytes > size && (flags & BLOCK_ZEROINIT) != 0) std::memset(data + size, 0, bytes - size);
    slot->size.store(bytes, std::memory_order_relaxed);
    return handle;
}

void BlockStoreRelease() {
    std::lock_guard<std::mutex> guard(storeMutex);
    for (std::atomic<Slot*>& chunk : chunks) {
        Slot* slots = chunk.exchange(nullptr, std::memory_order_acq_rel);
        if (slots == nullptr) continue;
        for (uint32_t i = 0; i < CHUNK_SLOTS; ++i) std::free(slots[i].data.load());
        std::free(slots);
    }
    fresh = 0;
    freeHead = NO_SLOT;
    freeTail = NO_SLOT;
}

uint32_t BlockCompact(uint32_t /*wanted*/) {
    // The largest free block is the largest stretch of address space that can still be mapped:
    // search for it by halving, with reservations that are released at once.
    uint32_t low = 0;
    uint32_t high = 0xFFFFF000u;
    while (high - low > 0x1000u) {
        const uint32_t middle = low + (high - low) / 2;
        void* probe =
            mmap(nullptr, middle, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (probe == MAP_FAILED) {
            high = middle;
        } else {
            munmap(probe, middle);
            low = middle;
        }
    }
    return low;
}
