// The key ring as the drivers fill it: the key with its terminating zero repeated, through a
// path's unit where it has a kernel for the key's period, else the C library's copies.
#pragma once

#include <cstdint>

#include "transform/keystream/vector/vector_path.h"

// Writes ring[q] = key[q modulo period] for q below `fill`, reading the key's `period` bytes and
// no more. May write on past `fill`, up to two of the path's key ring blocks less a byte (see
// KeystreamRingShuffled and KeystreamRingCopied); the C library's copies write nothing past it.
void FillRing(const KeystreamVectorPath& path, unsigned char* ring, const unsigned char* key,
              int32_t period, int32_t fill);
