#include "tool/cli/record_output.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "tool/cli/base64_codec.h"
#include "tool/cli/hex_codec.h"

namespace {

// Written to a file a block at a time; held in memory up to the larger block before it goes to
// a temporary file.
constexpr size_t DIRECT_BYTES = size_t{1} << 20;
constexpr size_t HELD_BYTES = size_t{16} << 20;

int Flush(RecordOutput* output) {
    if (output->used == 0) return 0;
    int error = 0;
    if (!output->hold) {
        error = ToolOsWrite(output->target, output->buffer, output->used);
    } else {
        if (!output->spilled) {
            error = ToolOsOpenSpool(&output->spool);
            if (error != 0) return error;
            output->spilled = true;
        }
        error = ToolOsSpoolWrite(&output->spool, output->buffer, output->used);
        output->spooled += output->used;
    }
    output->used = 0;
    return error;
}

}  // namespace

bool OpenRecordOutput(RecordOutput* output, ToolOutput* target) {
    std::memset(output, 0, sizeof *output);
    output->target = target;
    output->hold = !target->replaces;
    output->spool.handle = -1;
    output->capacity = output->hold ? HELD_BYTES : DIRECT_BYTES;
    output->buffer = new (std::nothrow) unsigned char[output->capacity];
    return output->buffer != nullptr;
}

void CloseRecordOutput(RecordOutput* output) {
    if (output->buffer != nullptr) {
        std::memset(output->buffer, 0, output->used);
        delete[] output->buffer;
        output->buffer = nullptr;
    }
    if (output->spool.handle >= 0) ToolOsCloseInput(&output->spool);
}

unsigned char* OutputRoom(RecordOutput* output, size_t size, int* error) {
    if (output->capacity - output->used < size) {
        *error = Flush(output);
        if (*error != 0) return nullptr;
    }
    return output->buffer + output->used;
}

int OutputBytes(RecordOutput* output, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (output->used == output->capacity) {
            const int error = Flush(output);
            if (error != 0) return error;
        }
        const size_t room = output->capacity - output->used;
        const size_t take = size < room ? size : room;
        std::memcpy(output->buffer + output->used, bytes, take);
        output->used += take;
        bytes += take;
        size -= take;
    }
    return 0;
}

int OutputEncoded(RecordOutput* output, DataFormat format, const unsigned char* data, size_t size) {
    if (format == FORMAT_RAW) return OutputBytes(output, data, size);
    while (size > 0) {
        size_t room = output->capacity - output->used;
        if (room < 4) {
            const int error = Flush(output);
            if (error != 0) return error;
            room = output->capacity;
        }
        char* text = reinterpret_cast<char*>(output->buffer + output->used);
        size_t take = 0;
        if (format == FORMAT_HEX) {
            take = size < room / 2 ? size : room / 2;
            output->used += EncodeHex(data, take, text);
        } else {
            // Whole groups of three, but for the value's last bytes.
            take = size <= room / 4 * 3 ? size : room / 4 * 3;
            output->used += EncodeBase64(data, take, text);
        }
        data += take;
        size -= take;
    }
    return 0;
}

bool HeldInMemory(const RecordOutput& output, const unsigned char** data, size_t* size) {
    *data = output.buffer;
    *size = output.used;
    return !output.spilled;
}

int ReleaseRecordOutput(RecordOutput* output) {
    if (!output->hold || !output->spilled) {
        const int error = ToolOsWrite(output->target, output->buffer, output->used);
        output->used = 0;
        return error;
    }
    int error = Flush(output);
    for (uint64_t at = 0; error == 0 && at < output->spooled;) {
        size_t got = 0;
        error = ToolOsReadAt(&output->spool, at, output->buffer, output->capacity, &got);
        if (error == 0 && got == 0) error = EIO;
        if (error == 0) error = ToolOsWrite(output->target, output->buffer, got);
        at += got;
    }
    return error;
}
