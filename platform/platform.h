// What the frame needs from the operating system: thread-local slots and movable memory
// blocks. Windows gives both directly; on POSIX systems the block store is our own, with the
// same contract.
#pragma once

#include <cstdint>

// The library's thread value: one pointer per thread, where the frame keeps the calling
// thread's context. Reading it is on the path of every call, so on POSIX systems it is a
// thread-local variable of the initial-exec model (one instruction), shadowed by a key whose
// exit hook runs `atThreadExit` with the thread's value (when not null) as the thread ends, and
// not once the value is released. On Windows it is a TLS index; there the loader's
// thread-detach notification serves instead of the hook, which is never called.
using TlsThreadExit = void (*)(void* value);
bool ThreadValueReserve(TlsThreadExit atThreadExit);  // false when the system has none left
void ThreadValueRelease();
void ThreadValueSet(void* value);
#if defined(_WIN32)
void* ThreadValueGet();
#else
extern __thread void* platformThreadValue __attribute__((tls_model("initial-exec")));
inline void* ThreadValueGet() {
    return platformThreadValue;
}
#endif

// The compiler runtime's own thread-local variables (the C++ exception state among them).
// Where the runtime only emulates them (MinGW), the library keeps them: an index reserved at
// load, every thread's variables freed as the thread ends and at unload, so that loading and
// unloading the library any number of times takes nothing from the process for good. Elsewhere
// they are the system's, and these do nothing.
#if defined(_WIN32)
bool RuntimeThreadLocalsReserve();  // false when the system has no TLS index left
void RuntimeThreadLocalsThreadExit();
void RuntimeThreadLocalsRelease();
#else
inline bool RuntimeThreadLocalsReserve() {
    return true;
}
inline void RuntimeThreadLocalsThreadExit() {}
inline void RuntimeThreadLocalsRelease() {}
#endif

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
// BlockAddress and BlockSize in one look-up, for the path of every call: null, and `size` 0,
// for a bad handle.
void* BlockSpan(MemoryBlock block, uint32_t* size);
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
