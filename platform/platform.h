// What the frame needs from the operating system: thread-local slots and movable memory
// blocks. Windows gives both directly; on POSIX systems the block store is our own, with the
// same contract.
#pragma once

#include <cstdint>

// Thread-local slots: one value per thread under each reserved index.
using TlsSlot = uint32_t;
constexpr TlsSlot TLS_SLOT_NONE = 0xFFFFFFFFu;  // the out-of-indexes value

// On POSIX systems `atThreadExit` runs with a thread's value (when not null) as the thread
// ends, and not once the slot is freed; Windows has no such hook (the loader's thread-detach
// notification serves instead), so there it is never called.
using TlsThreadExit = void (*)(void* value);
TlsSlot TlsSlotAlloc(TlsThreadExit atThreadExit);
void TlsSlotFree(TlsSlot slot);
void TlsSlotSet(TlsSlot slot, void* value);
void* TlsSlotGet(TlsSlot slot);

// Movable memory blocks, named by a 32-bit platform handle (0: none). A block keeps its
// handle for life; its address holds while it is locked, and an unlocked block may move when
// it is reallocated.
using MemoryBlock = uint32_t;
constexpr uint32_t BLOCK_MOVEABLE = 0x0002;
constexpr uint32_t BLOCK_ZEROINIT = 0x0040;

MemoryBlock BlockAlloc(uint32_t flags, uint32_t bytes);
void* BlockLock(MemoryBlock block);  // raises the lock count; null for a bad handle
// Where the block lies now, lock count untouched (as a lock and an unlock would leave it);
// null for a bad handle.
void* BlockAddress(MemoryBlock block);
void BlockUnlock(MemoryBlock block);
void BlockFree(MemoryBlock block);
uint32_t BlockSize(MemoryBlock block);  // at least the bytes asked for; 0 for a bad handle
// The new handle (the same one for a movable block), or 0 when the platform refuses.
MemoryBlock BlockReAlloc(MemoryBlock block, uint32_t bytes, uint32_t flags);
uint32_t BlockCompact(uint32_t wanted);      // the largest free block, in bytes
uint32_t BlockLockCount(MemoryBlock block);  // for tests: how many locks the block holds
// At unload: frees whatever the library itself holds for the blocks (the system's own
// movable memory holds nothing of ours).
void BlockStoreRelease();
