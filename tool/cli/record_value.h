// One record's value, decoded from its text as the text arrives in pieces: hex (with the "\x"
// or "0x" prefix that databases and programs write, which is kept for the output), base64, or
// the bytes as they are. Held in memory, and in an unnamed temporary file once it outgrows
// that, so that memory stays the same whatever a value's length, up to the most the transform
// takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/cli/base64_codec.h"
#include "tool/cli/data_format.h"
#include "tool/cli/decode_result.h"
#include "tool/cli/hex_codec.h"
#include "tool/os/tool_os.h"

// The longest value: the transform counts bytes in a signed 32-bit number.
constexpr uint64_t RECORD_VALUE_BYTES_MAX = INT32_MAX;
// Decoded bytes held in memory before the value goes to a temporary file.
constexpr size_t RECORD_VALUE_MEMORY_BYTES = size_t{1} << 20;

// The length of a hex prefix at the start of a value's text: 2 for "\x", "0x" or "0X", else 0.
size_t HexPrefixLength(const unsigned char* text, size_t size);

enum ValueFault {
    VALUE_FINE = 0,
    VALUE_DECODE,    // the text is not valid in its encoding; see `decode`
    VALUE_TOO_LONG,  // longer than RECORD_VALUE_BYTES_MAX decoded bytes
    VALUE_SPOOL,     // the temporary file failed; see `error`
};

struct RecordValue {
    DataFormat format;
    unsigned char* memory;  // RECORD_VALUE_MEMORY_BYTES + 64; the value, or a window of it
    uint64_t size;          // decoded bytes so far
    uint64_t textSize;      // text characters so far
    ToolInput spool;        // open once needed; reused for every long value
    bool spilled;           // the value is in `spool`, from its start
    HexDecoder hex;
    Base64Decoder base64;
    unsigned char prefix[2];
    size_t prefixSize;
    int held;  // a first character that may begin a prefix, waiting for the second; or -1
    ValueFault fault;
    DecodeResult decode;  // offsets in the value's text
    int error;            // the platform's, for VALUE_SPOOL
};

// false when there is no memory.
bool OpenRecordValue(RecordValue* value, DataFormat format);
void CloseRecordValue(RecordValue* value);

void BeginValue(RecordValue* value);
// Adds the next `size` characters of the value's text; false on a fault (value->fault).
bool AddValueText(RecordValue* value, const unsigned char* text, size_t size);
// The text is complete; false on a fault. Then the value is value->memory[0, size), or, when
// spilled, the spool from its start.
bool FinishValue(RecordValue* value);

// Bytes [offset, offset + count) of a spilled value into `buffer`; 0 or a platform error.
int ReadSpilledValue(RecordValue* value, uint64_t offset, unsigned char* buffer, size_t count);
