#include "tools/crypt_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/base64_codec.h"
#include "tools/encoded_output.h"
#include "tools/exit_codes.h"
#include "tools/hex_codec.h"
#include "tools/key_source.h"
#include "tools/terminal_text.h"
#include "tools/tool_os.h"
#include "tools/transform_choice.h"
#include "transform/keystream.h"

namespace {

// The transform counts bytes in a signed 32-bit number.
constexpr size_t MOST_BYTES = INT32_MAX;

int ReadInput(const ToolOptions& options, const char* name, ToolBuffer* buffer) {
    if (options.input == nullptr && ToolOsIsTerminal(TOOL_STDIN)) {
        std::fprintf(stderr, "hostcrypt: reading the data from the terminal; end it with Ctrl-D\n");
    }
    // Encoded text is longer than the data it holds; its size is checked once decoded.
    const size_t limit = options.inFormat == FORMAT_RAW ? MOST_BYTES : static_cast<size_t>(-1);
    const int error = ToolOsReadAll(options.input, limit, buffer);
    if (error == TOOL_OS_TOO_LARGE) {
        std::fprintf(stderr,
                     "hostcrypt: %s is larger than %zu bytes, the most that can be transformed "
                     "at once\n",
                     name, MOST_BYTES);
        return TOOL_EXIT_REFUSED;
    }
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot read %s: %s\n", name, ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    if (options.inFormat != FORMAT_RAW) {
        const DecodeResult decoded = options.inFormat == FORMAT_HEX
                                         ? DecodeHexInPlace(buffer->data, buffer->size)
                                         : DecodeBase64InPlace(buffer->data, buffer->size);
        if (decoded.error != DECODE_OK) {
            std::fprintf(stderr, "hostcrypt: %s: %s\n", name,
                         DescribeDecodeError(options.inFormat, decoded).c_str());
            return TOOL_EXIT_REFUSED;
        }
        buffer->size = decoded.length;
        if (buffer->size > MOST_BYTES) {
            std::fprintf(stderr,
                         "hostcrypt: %s holds more than %zu bytes, the most that can be "
                         "transformed at once\n",
                         name, MOST_BYTES);
            return TOOL_EXIT_REFUSED;
        }
    }
    return TOOL_EXIT_OK;
}

int CheckZeroBytes(const ToolOptions& options, const char* name, const ToolBuffer& buffer) {
    if (options.allowZeroBytes || buffer.size == 0) return TOOL_EXIT_OK;
    const void* zero = std::memchr(buffer.data, 0, buffer.size);
    if (zero == nullptr) return TOOL_EXIT_OK;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(zero) - buffer.data);
    std::fprintf(stderr,
                 "hostcrypt: %s holds a zero byte at offset %zu%s; refused: a zero byte does not "
                 "come back from a second pass, so the data could not be restored "
                 "(--allow-zero-bytes transforms it anyway)\n",
                 name, at, options.inFormat == FORMAT_RAW ? "" : " of the decoded data");
    return TOOL_EXIT_REFUSED;
}

int WriteOutput(const ToolOptions& options, const ToolBuffer& buffer) {
    const char* path = options.inPlace ? options.input : options.output;
    const std::string name = path == nullptr ? "standard output" : std::string("'") + path + "'";
    if (path == nullptr && options.outFormat == FORMAT_RAW && ToolOsIsTerminal(TOOL_STDOUT) &&
        !IsPlainText(buffer.data, buffer.size)) {
        std::fprintf(stderr,
                     "hostcrypt: the result is binary data and standard output is a terminal; "
                     "use --hex or --base64, --output FILE, or redirect the output\n");
        return TOOL_EXIT_USAGE;
    }
    ToolOutput output;
    int error = ToolOsOpenOutput(path, &output);
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot write %s: %s\n", name.c_str(),
                     ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    error = WriteEncoded(&output, options.outFormat, buffer.data, buffer.size);
    if (error != 0) {
        ToolOsAbandonOutput(&output);
        std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", name.c_str(),
                     ToolOsErrorText(error), path == nullptr ? "" : "; it was left as it was");
        return TOOL_EXIT_IO;
    }
    error = ToolOsCommitOutput(&output);
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", name.c_str(),
                     ToolOsErrorText(error), path == nullptr ? "" : "; it was left as it was");
        return TOOL_EXIT_IO;
    }
    return TOOL_EXIT_OK;
}

}  // namespace

int RunCrypt(const ToolOptions& options) {
    TransformChoice choice;
    int status = LoadTransformChoice(options, &choice);
    if (status != TOOL_EXIT_OK) return status;
    ToolKey key;
    status = ObtainKey(options, &key);
    if (status != TOOL_EXIT_OK) return status;

    const std::string name =
        options.input == nullptr ? "standard input" : std::string("'") + options.input + "'";
    ToolBuffer buffer{nullptr, 0};
    status = ReadInput(options, name.c_str(), &buffer);
    if (status == TOOL_EXIT_OK) status = CheckZeroBytes(options, name.c_str(), buffer);
    if (status == TOOL_EXIT_OK) status = CheckCertain(options, choice, name.c_str(), buffer.size);
    if (status == TOOL_EXIT_OK) {
        ApplyTransformChoice(choice, key, buffer.data, buffer.size);
        WipeKey(&key);
        status = WriteOutput(options, buffer);
    }
    WipeKey(&key);
    ToolOsFreeBuffer(&buffer);
    return status;
}
