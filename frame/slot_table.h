// The host's table of pointer-sized values, worked on in place. Index 0 is never valid.
#pragma once

#include <cstdint>

uint32_t AddSlot(uint32_t value);
void RemoveSlot(uint32_t index);
uint32_t GetSlot(uint32_t index);
