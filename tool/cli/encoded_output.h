// Writes data to an output as raw bytes, hex lines or base64 lines, without building the whole
// encoded text in memory.
#pragma once

#include <cstddef>

#include "tool/cli/data_format.h"
#include "tool/os/tool_os.h"

// Returns 0 or the platform error of the write that failed.
int WriteEncoded(ToolOutput* output, DataFormat format, const unsigned char* data, size_t size);
