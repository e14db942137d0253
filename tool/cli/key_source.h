// Where the tool's key comes from, and how it is cut to the key the host would use.
#pragma once

#include <cstddef>

#include "tool/cli/tool_options.h"
#include "transform/keystream/keystream.h"

// The host copies at most KEY_CAPACITY key bytes; the tool keeps the same number so that both
// give the same result for any key.
constexpr size_t KEY_BYTES_USED = KEY_CAPACITY;
// A key file longer than this is refused rather than read to its end.
constexpr size_t KEY_FILE_LIMIT = 65536;
constexpr size_t NO_ZERO_BYTE = static_cast<size_t>(-1);

struct ToolKey {
    char text[KEY_BYTES_USED + 1];  // zero-terminated
    size_t length;                  // bytes before the terminator
};

// A key file's content without one trailing "\n" or "\r\n" (editors and `echo` add one).
size_t KeyFileLength(const unsigned char* data, size_t size);

// Sets `key` to what the host makes of these bytes: the first KEY_BYTES_USED of them, ending at
// the first zero byte. Returns the offset of that zero byte, or NO_ZERO_BYTE.
size_t SetKeyBytes(ToolKey* key, const char* bytes, size_t size);

// Overwrites the key in memory.
void WipeKey(ToolKey* key);

// Takes the key from --key-file or --key (the options refuse both), else HOSTCRYPT_KEY, else
// the terminal, and checks it. Reports problems on standard error; returns TOOL_EXIT_OK or the exit
// status.
int ObtainKey(const ToolOptions& options, ToolKey* key);
