// A block store with the contract of movable global memory: stable handles, a lock count,
// zero fill, reallocation that moves only an unlocked block. Handles are checked against the
// set of live blocks, so a stale or forged handle is refused instead of followed. One mutex
// guards the store, which is thread-safe as the system heap is.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/platform.h"

namespace {

struct Block {
    unsigned char* data;
    uint32_t size;      // what the owner asked for, and what BlockSize reports
    uint32_t capacity;  // what the allocation really holds
    uint32_t locks;
};

std::mutex storeMutex;
// Made with the first block and given back with the last, so that a library unloaded with no
// block left holds no memory of its own (each load has a new copy of this variable).
std::unordered_set<Block*>* liveBlocks;

Block* Find(MemoryBlock handle) {
    if (liveBlocks == nullptr || handle == 0) return nullptr;
    Block* block = reinterpret_cast<Block*>(static_cast<uintptr_t>(handle));
    return liveBlocks->count(block) != 0 ? block : nullptr;
}

size_t AtLeastOne(uint32_t bytes) {
    return bytes == 0 ? 1 : bytes;
}

}  // namespace

MemoryBlock BlockAlloc(uint32_t /*flags: always movable and zero-filled here*/, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(storeMutex);
    if (liveBlocks == nullptr) {
        liveBlocks = new (std::nothrow) std::unordered_set<Block*>();
        if (liveBlocks == nullptr) return 0;
    }
    auto* block = new (std::nothrow) Block{nullptr, bytes, bytes, 0};
    if (block == nullptr) return 0;
    block->data = static_cast<unsigned char*>(std::calloc(AtLeastOne(bytes), 1));
    if (block->data != nullptr) {
        try {
            liveBlocks->insert(block);
            return static_cast<MemoryBlock>(reinterpret_cast<uintptr_t>(block));
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(block->data);
    delete block;
    return 0;
}

void* BlockLock(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data;
}

void BlockUnlock(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    if (block != nullptr && block->locks > 0) --block->locks;
}

void BlockFree(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    if (block == nullptr) return;
    liveBlocks->erase(block);
    std::free(block->data);
    delete block;
    if (liveBlocks->empty()) {
        delete liveBlocks;
        liveBlocks = nullptr;
    }
}

uint32_t BlockSize(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    return block != nullptr ? block->size : 0;
}

uint32_t BlockLockCount(MemoryBlock handle) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    return block != nullptr ? block->locks : 0;
}

MemoryBlock BlockReAlloc(MemoryBlock handle, uint32_t bytes, uint32_t flags) {
    std::lock_guard<std::mutex> guard(storeMutex);
    Block* block = Find(handle);
    if (block == nullptr) return 0;
    if (bytes > block->capacity) {
        // A locked block's address is in use: it may grow only where it stands, which this
        // store cannot do, unless the caller allows the move.
        if (block->locks > 0 && (flags & BLOCK_MOVEABLE) == 0) return 0;
        auto* data = static_cast<unsigned char*>(std::realloc(block->data, AtLeastOne(bytes)));
        if (data == nullptr) return 0;
        block->data = data;
        block->capacity = bytes;
    }
    if (bytes > block->size && (flags & BLOCK_ZEROINIT) != 0) {
        std::memset(block->data + block->size, 0, bytes - block->size);
    }
    block->size = bytes;
    return handle;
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
