// Base64 text (standard alphabet, '=' padding) for data that must pass through text channels.
#pragma once

#include <cstddef>

#include "tools/decode_result.h"

// Writes 4 * ceil(size / 3) characters, padded with '=', to `text`; returns their number.
size_t EncodeBase64(const unsigned char* data, size_t size, char* text);

// Decodes base64 in place; white space anywhere is skipped and the closing padding may be left
// out, but padding that is there must be right. The decoded bytes start at `text`.
DecodeResult DecodeBase64InPlace(unsigned char* text, size_t size);
