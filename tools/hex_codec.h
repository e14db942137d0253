// Hex text for data that must pass through text-only channels.
#pragma once

#include <cstddef>

#include "tools/decode_result.h"

// Writes 2 * size lower-case digits to `text`; returns their number.
size_t EncodeHex(const unsigned char* data, size_t size, char* text);

// Decodes hex digits (either case) in place; white space anywhere is skipped. The decoded bytes
// start at `text`.
DecodeResult DecodeHexInPlace(unsigned char* text, size_t size);
