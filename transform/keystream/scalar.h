// The scalar path: plain 32-bit code that serves every run on any processor, and the pieces of
// it that the vector drivers share (the opening of runs near 2^31 bytes, the carried form).
#pragma once

#include <cstdint>

#include "transform/keystream/run.h"

// The run through the scalar code, its first `count` bytes.
void ApplyScalar(const KeystreamRun& run, int32_t count);

// The cursor before byte 0.
KeystreamCursor StartCursor(const KeystreamRun& run);
// Transforms bytes up to `end` with the general update, until the carried form is exact.
void KeystreamOpening(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end);
// Transforms bytes up to `end` in the carried form (KeystreamOpening must have finished).
void KeystreamCarry(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end);
// Steps the keystream of a carried cursor by one byte, touching neither data, index nor key
// position; returns that byte's s - 1.
int32_t KeystreamNextRest(KeystreamCursor* cursor);
