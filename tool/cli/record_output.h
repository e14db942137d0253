// The output of a run record by record, gathered in large blocks. A file is written beside its
// target as always, and takes its place only when the run commits it. An output that cannot be
// taken back (standard output, a pipe, a device) is held instead, in memory and beyond that in
// an unnamed temporary file, and written out only once every record is good: a bad record
// leaves it untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/cli/data_format.h"
#include "tool/os/tool_os.h"

// The most bytes OutputRoom gives at once.
constexpr size_t RECORD_OUTPUT_ROOM_MAX = size_t{1} << 16;

struct RecordOutput {
    ToolOutput* target;
    bool hold;  // the target cannot be taken back
    unsigned char* buffer;
    size_t capacity;
    size_t used;
    ToolInput spool;  // held output beyond the buffer
    bool spilled;
    uint64_t spooled;  // bytes in the spool
};

// false when there is no memory.
bool OpenRecordOutput(RecordOutput* output, ToolOutput* target);
void CloseRecordOutput(RecordOutput* output);

// Room for `size` bytes (at most RECORD_OUTPUT_ROOM_MAX) at the returned address, to be claimed
// with OutputPut; null on an error of the platform, in `*error`.
unsigned char* OutputRoom(RecordOutput* output, size_t size, int* error);
inline void OutputPut(RecordOutput* output, size_t size) {
    output->used += size;
}

// 0 or the platform's error.
int OutputBytes(RecordOutput* output, const void* data, size_t size);
// Raw bytes, or hex or base64 on one line (never wrapped). A long value may come in pieces:
// for base64 every piece but the last holds a multiple of 3 bytes.
int OutputEncoded(RecordOutput* output, DataFormat format, const unsigned char* data, size_t size);

// Held output only: whether everything is in memory, and there.
bool HeldInMemory(const RecordOutput& output, const unsigned char** data, size_t* size);

// Writes what is buffered, and for a held output everything held, to the target.
int ReleaseRecordOutput(RecordOutput* output);
