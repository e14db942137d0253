#include "tool/cli/encoded_output.h"

#include "tool/cli/base64_codec.h"
#include "tool/cli/hex_codec.h"

namespace {

constexpr size_t HEX_LINE_BYTES = 32;     // 64 digits a line
constexpr size_t BASE64_LINE_BYTES = 57;  // 76 characters a line
constexpr size_t LINES_PER_WRITE = 1024;

}  // namespace

int WriteEncoded(ToolOutput* output, DataFormat format, const unsigned char* data, size_t size) {
    if (format == FORMAT_RAW) return ToolOsWrite(output, data, size);

    const size_t lineBytes = format == FORMAT_HEX ? HEX_LINE_BYTES : BASE64_LINE_BYTES;
    static char chunk[LINES_PER_WRITE * (76 + 1)];
    size_t used = 0;
    for (size_t at = 0; at < size; at += lineBytes) {
        const size_t take = size - at < lineBytes ? size - at : lineBytes;
        used += format == FORMAT_HEX ? EncodeHex(data + at, take, chunk + used)
                                     : EncodeBase64(data + at, take, chunk + used);
        chunk[used++] = '\n';
        if (sizeof chunk - used < 76 + 1) {
            const int error = ToolOsWrite(output, chunk, used);
            if (error != 0) return error;
            used = 0;
        }
    }
    return used > 0 ? ToolOsWrite(output, chunk, used) : 0;
}
