// Movable memory blocks: the system's global memory, whose handles, lock counts and sizes the
// host sees as they are.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

static_assert(sizeof(HGLOBAL) == sizeof(MemoryBlock), "handles fit the tables' 32-bit entries");
static_assert(BLOCK_MOVEABLE == GMEM_MOVEABLE && BLOCK_ZEROINIT == GMEM_ZEROINIT);

namespace {

HGLOBAL Global(MemoryBlock block) {
    return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(block));
}

MemoryBlock Block(HGLOBAL global) {
    return static_cast<MemoryBlock>(reinterpret_cast<uintptr_t>(global));
}

}  // namespace

MemoryBlock BlockAlloc(uint32_t flags, uint32_t bytes) {
    return Block(GlobalAlloc(flags, bytes));
}

void* BlockLock(MemoryBlock block) {
    return GlobalLock(Global(block));
}

void* BlockAddress(MemoryBlock block) {
    void* address = GlobalLock(Global(block));
    if (address != nullptr) GlobalUnlock(Global(block));
    return address;
}

void* BlockSpan(MemoryBlock block, uint32_t* size) {
    void* address = BlockAddress(block);
    *size = address != nullptr ? static_cast<uint32_t>(GlobalSize(Global(block))) : 0;
    return address;
}

void BlockUnlock(MemoryBlock block) {
    GlobalUnlock(Global(block));
}

void BlockFree(MemoryBlock block) {
    GlobalFree(Global(block));
}

uint32_t BlockSize(MemoryBlock block) {
    return static_cast<uint32_t>(GlobalSize(Global(block)));
}

MemoryBlock BlockReAlloc(MemoryBlock block, uint32_t bytes, uint32_t flags) {
    return Block(GlobalReAlloc(Global(block), bytes, flags));
}

uint32_t BlockCompact(uint32_t wanted) {
    return static_cast<uint32_t>(GlobalCompact(wanted));
}

uint32_t BlockLockCount(MemoryBlock block) {
    return GlobalFlags(Global(block)) & GMEM_LOCKCOUNT;
}

void BlockStoreRelease() {}
