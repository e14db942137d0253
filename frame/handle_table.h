// The host's table of movable memory blocks, worked on in place. A handle is an entry index;
// 0 and any index at or past the capacity are no handle. Every failure yields 0 or null.
#pragma once

#include <cstdint>

constexpr uint16_t LIBRARY_TAG = 14;  // the tag of blocks the library allocates for itself

uint32_t AllocTaggedHandle(uint32_t size, uint16_t tag);
uint32_t AllocHandle(uint32_t size);
void FreeHandle(uint32_t handle);
unsigned char* HandleAddress(uint32_t handle);
void LockHandle(uint32_t handle);
void UnlockHandle(uint32_t handle);
uint32_t HandleSize(uint32_t handle);
// HandleAddress when the handle's block holds at least `length` bytes of data, null otherwise:
// one look-up where the two calls would take two each.
unsigned char* HandleData(uint32_t handle, uint32_t length);
uint16_t ResizeHandle(uint32_t handle, uint32_t size);
uint32_t HandleRoomFor(uint32_t bytes);

// For tests: the lock count of the handle's block (0 for no handle).
uint32_t HandleLockCount(uint32_t handle);
