#include "tool/cli/record_value.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t MEMORY_ROOM = RECORD_VALUE_MEMORY_BYTES + 64;

// The most bytes `size` characters decode to, beside what a decoder holds over from before.
size_t DecodedRoom(DataFormat format, size_t size) {
    switch (format) {
        case FORMAT_HEX:
            return size / 2 + 1;
        case FORMAT_BASE64:
            return size / 4 * 3 + 3;
        case FORMAT_RAW:
            break;
    }
    return size;
}

bool Fault(RecordValue* value, ValueFault fault) {
    value->fault = fault;
    return false;
}

// Moves what memory holds to the spool; from then on memory is scratch for each piece.
bool Spill(RecordValue* value) {
    int error = 0;
    if (value->spool.handle < 0) {
        error = ToolOsOpenSpool(&value->spool);
    } else {
        // Written again from its start: a longer value before leaves bytes past this one's
        // end, which are never read.
        error = ToolOsSpoolRewind(&value->spool);
    }
    // Not yet spilled, the value is in memory: its size fits a size_t.
    if (error == 0)
        error = ToolOsSpoolWrite(&value->spool, value->memory, static_cast<size_t>(value->size));
    if (error != 0) {
        value->error = error;
        return Fault(value, VALUE_SPOOL);
    }
    value->spilled = true;
    return true;
}

// Decodes `size` characters into memory (after what it holds, or at its start once spilled).
bool Decode(RecordValue* value, const unsigned char* text, size_t size, bool last) {
    const size_t room = DecodedRoom(value->format, size);
    if (!value->spilled && value->size + room > MEMORY_ROOM && !Spill(value)) return false;
    unsigned char* out = value->memory + (value->spilled ? 0 : value->size);
    size_t put = size;
    if (value->format == FORMAT_RAW) {
        if (size > 0) std::memcpy(out, text, size);
    } else {
        const DecodeResult result = value->format == FORMAT_HEX
                                        ? DecodeHexPiece(&value->hex, text, size, out, last)
                                        : DecodeBase64Piece(&value->base64, text, size, out, last);
        if (result.error != DECODE_OK) {
            value->decode = result;
            return Fault(value, VALUE_DECODE);
        }
        put = result.length;
    }
    value->size += put;
    if (value->size > RECORD_VALUE_BYTES_MAX) return Fault(value, VALUE_TOO_LONG);
    if (value->spilled && put > 0) {
        const int error = ToolOsSpoolWrite(&value->spool, out, put);
        if (error != 0) {
            value->error = error;
            return Fault(value, VALUE_SPOOL);
        }
    }
    return true;
}

}  // namespace

size_t HexPrefixLength(const unsigned char* text, size_t size) {
    if (size < 2) return 0;
    if (text[0] == '\\' && text[1] == 'x') return 2;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return 2;
    return 0;
}

bool OpenRecordValue(RecordValue* value, DataFormat format) {
    std::memset(value, 0, sizeof *value);
    value->format = format;
    value->spool.handle = -1;
    value->memory = new (std::nothrow) unsigned char[MEMORY_ROOM];
    return value->memory != nullptr;
}

void CloseRecordValue(RecordValue* value) {
    if (value->memory != nullptr) {
        std::memset(value->memory, 0, MEMORY_ROOM);
        delete[] value->memory;
        value->memory = nullptr;
    }
    if (value->spool.handle >= 0) ToolOsCloseInput(&value->spool);
}

void BeginValue(RecordValue* value) {
    value->size = 0;
    value->textSize = 0;
    value->spilled = false;
    value->hex = HEX_DECODER_START;
    value->base64 = BASE64_DECODER_START;
    value->prefixSize = 0;
    value->held = -1;
    value->fault = VALUE_FINE;
}

bool AddValueText(RecordValue* value, const unsigned char* text, size_t size) {
    if (size == 0) return true;
    if (value->format == FORMAT_HEX && value->textSize < 2) {
        // The prefix may be cut between two pieces: its first character waits for the second.
        if (value->held >= 0) {
            const unsigned char pair[2] = {static_cast<unsigned char>(value->held), text[0]};
            value->held = -1;
            value->textSize = 1;
            if (HexPrefixLength(pair, 2) == 2) {
                std::memcpy(value->prefix, pair, 2);
                value->prefixSize = 2;
                value->hex.offset = 2;
                value->textSize = 2;
                return AddValueText(value, text + 1, size - 1);
            }
            value->hex.offset = 0;
            if (!Decode(value, pair, 1, false)) return false;
        } else if (value->textSize == 0) {
            if (size == 1 && (text[0] == '\\' || text[0] == '0')) {
                value->held = text[0];
                value->textSize = 1;
                return true;
            }
            if (HexPrefixLength(text, size) == 2) {
                std::memcpy(value->prefix, text, 2);
                value->prefixSize = 2;
                value->hex.offset = 2;
                value->textSize = 2;
                text += 2;
                size -= 2;
            }
        }
    }
    value->textSize += size;
    return Decode(value, text, size, false);
}

bool FinishValue(RecordValue* value) {
    if (value->held >= 0) {
        const unsigned char first = static_cast<unsigned char>(value->held);
        value->held = -1;
        value->textSize = 0;
        if (!Decode(value, &first, 1, false)) return false;
    }
    return Decode(value, nullptr, 0, true);
}

int ReadSpilledValue(RecordValue* value, uint64_t offset, unsigned char* buffer, size_t count) {
    size_t got = 0;
    const int error = ToolOsReadAt(&value->spool, offset, buffer, count, &got);
    if (error != 0) return error;
    return got == count ? 0 : EIO;
}
