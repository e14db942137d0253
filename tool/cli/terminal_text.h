// Whether data may be shown on a terminal as it is.
#pragma once

#include <cstddef>

// True for plain text: well-formed UTF-8 without control characters other than tab, line feed
// and carriage return. Anything else could drive the terminal (escape sequences) or garble it.
bool IsPlainText(const unsigned char* data, size_t size);
