// Results of each type: a fresh HostValue with just the fields its type letter names.
#include <cstring>

#include "frame/handle_table.h"
#include "frame/services.h"

uint32_t ReturnInteger(int32_t value, int16_t width) {
    HostValue result{};
    result.type = TYPE_INTEGER;
    result.width = width;
    result.integer = value;
    // The width goes out as given; nothing checks it against the value.
    return ReturnValue(&result);
}

uint32_t ReturnNumber(int16_t width, uint32_t second, double number) {
    HostValue result{};
    result.type = TYPE_NUMBER;
    result.width = width;
    result.length = second;
    result.number = number;
    return ReturnValue(&result);
}

uint32_t ReturnWide(int16_t width, int64_t value) {
    HostValue result{};
    result.type = TYPE_WIDE;
    result.width = width;
    result.wide = value;
    return ReturnValue(&result);
}

uint32_t ReturnLogical(int32_t flag) {
    HostValue result{};
    result.type = TYPE_LOGICAL;
    // A logical travels in the length field, squeezed to 0 or 1: a flag of -4 goes out as 1.
    result.length = flag != 0 ? 1 : 0;
    return ReturnValue(&result);
}

// The text must be non-null and end in a zero byte, since strlen measures it.
uint32_t ReturnString(const char* text) {
    const size_t length = std::strlen(text);
    // One byte more than the length holds the terminator: "abc" takes 4 bytes but reports length
    // 3.
    const uint32_t handle = AllocHandle(static_cast<uint32_t>(length + 1));
    if (handle == 0) return 0;
    unsigned char* data = HandleAddress(handle);
    if (data == nullptr) {
        // No value will carry this handle out, so it must be given back here.
        FreeHandle(handle);
        return 0;
    }
    std::memcpy(data, text, length + 1);
    HostValue result{};
    result.type = TYPE_TEXT;
    result.length = static_cast<uint32_t>(length);
    result.handle = handle;
    return ReturnValue(&result);
}
