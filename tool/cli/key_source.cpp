#include "tool/cli/key_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/cli/exit_codes.h"
#include "tool/cli/shown_name.h"
#include "tool/os/tool_os.h"

size_t KeyFileLength(const unsigned char* data, size_t size) {
    if (size >= 1 && data[size - 1] == '\n') {
        --size;
        if (size >= 1 && data[size - 1] == '\r') --size;
    }
    return size;
}

size_t SetKeyBytes(ToolKey* key, const char* bytes, size_t size) {
    const size_t kept = size < KEY_BYTES_USED ? size : KEY_BYTES_USED;
    std::memcpy(key->text, bytes, kept);
    key->text[kept] = 0;
    const void* zero = std::memchr(key->text, 0, kept);
    if (zero == nullptr) {
        key->length = kept;
        return NO_ZERO_BYTE;
    }
    key->length = static_cast<size_t>(static_cast<const char*>(zero) - key->text);
    return key->length;
}

void WipeKey(ToolKey* key) {
    volatile char* text = key->text;
    for (size_t i = 0; i < sizeof key->text; ++i) text[i] = 0;
    key->length = 0;
}

namespace {

void WipeBytes(void* data, size_t size) {
    volatile unsigned char* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

int FromFile(const char* path, ToolKey* key, std::string* source) {
    const std::string name = ShownName(path);
    *source = "key file " + name;
    ToolInput input;
    int error = ToolOsOpenInput(path, false, TOOL_LOCK_NONE, &input);
    if (error == 0 && input.kind == TOOL_KIND_FOLDER) error = EISDIR;
    // Only the first KEY_BYTES_USED bytes count; a file far longer than that (a device such
    // as /dev/urandom, a data file given by mistake) is not read to its end.
    static unsigned char data[KEY_FILE_LIMIT + 1];
    size_t size = 0;
    while (error == 0 && size < sizeof data) {
        size_t got = 0;
        error = ToolOsRead(&input, data + size, sizeof data - size, &got);
        if (got == 0) break;
        size += got;
    }
    if (input.handle >= 0) ToolOsCloseInput(&input);
    if (error != 0) {
        WipeBytes(data, size);
        std::fprintf(stderr, "hostcrypt: cannot read key file %s: %s\n", name.c_str(),
                     ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    if (size > KEY_FILE_LIMIT) {
        WipeBytes(data, size);
        std::fprintf(stderr,
                     "hostcrypt: key file %s holds more than %zu bytes; a key is at most %zu "
                     "bytes long, so this is not a key file\n",
                     name.c_str(), KEY_FILE_LIMIT, KEY_BYTES_USED);
        return TOOL_EXIT_USAGE;
    }
    const size_t length = KeyFileLength(data, size);
    const size_t zeroAt = SetKeyBytes(key, reinterpret_cast<const char*>(data), length);
    WipeBytes(data, size);
    if (zeroAt != NO_ZERO_BYTE) {
        std::fprintf(stderr,
                     "hostcrypt: warning: key file %s holds a zero byte at offset %zu; as in "
                     "the host, the key ends there\n",
                     name.c_str(), zeroAt);
    }
    // A key may end in white space, so it is kept; but far more often the space is cmd's:
    // `echo KEY > FILE` writes the space before `>` into the file, and the data would then be
    // transformed under a key the user never meant.
    const char last = key->length > 0 ? key->text[key->length - 1] : 0;
    if (last == ' ' || last == '\t') {
        std::fprintf(stderr,
                     "hostcrypt: warning: the key in key file %s ends in a %s, which is part of "
                     "the key; if it should not be, remove it from the file (cmd's 'echo KEY > "
                     "FILE' writes the space before '>')\n",
                     name.c_str(), last == ' ' ? "space" : "tab");
    }
    return TOOL_EXIT_OK;
}

int FromTerminal(bool confirm, ToolKey* key) {
    char line[KEY_BYTES_USED];
    size_t length = 0;
    int error = ToolOsReadSecret("hostcrypt: key: ", line, sizeof line, &length);
    if (error == TOOL_OS_NO_TERMINAL) {
        std::fprintf(stderr,
                     "hostcrypt: no key: give --key-file FILE or set HOSTCRYPT_KEY, or run on a "
                     "terminal to be asked for it\n");
        return TOOL_EXIT_USAGE;
    }
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot read the key: %s\n", ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    SetKeyBytes(key, line, length);
    WipeBytes(line, sizeof line);
    if (!confirm || key->length < static_cast<size_t>(KEY_MIN_LENGTH)) return TOOL_EXIT_OK;

    // A typing mistake while encrypting would make the data unreadable: ask again.
    error = ToolOsReadSecret("hostcrypt: key again: ", line, sizeof line, &length);
    ToolKey again;
    SetKeyBytes(&again, line, error == 0 ? length : 0);
    WipeBytes(line, sizeof line);
    const bool same =
        again.length == key->length && std::memcmp(again.text, key->text, key->length) == 0;
    WipeKey(&again);
    if (!same) {
        std::fprintf(stderr, "hostcrypt: the two keys differ; nothing was done\n");
        WipeKey(key);
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}

}  // namespace

int ObtainKey(const ToolOptions& options, ToolKey* key) {
    key->text[0] = 0;
    key->length = 0;
    std::string source;
    int status = TOOL_EXIT_OK;
    const char* environment = ToolOsEnvironment("HOSTCRYPT_KEY");
    if (options.keyFile != nullptr) {
        status = FromFile(options.keyFile, key, &source);
    } else if (options.keyText != nullptr) {
        std::fprintf(stderr,
                     "hostcrypt: warning: a key on the command line can be seen by other users "
                     "of this machine; prefer --key-file or HOSTCRYPT_KEY\n");
        source = "--key";
        SetKeyBytes(key, options.keyText, std::strlen(options.keyText));
    } else if (environment != nullptr) {
        source = "HOSTCRYPT_KEY";
        SetKeyBytes(key, environment, std::strlen(environment));
    } else {
        source = "the terminal";
        status = FromTerminal(options.encrypt, key);
    }
    if (status != TOOL_EXIT_OK) return status;
    if (key->length < static_cast<size_t>(KEY_MIN_LENGTH)) {
        std::fprintf(stderr,
                     "hostcrypt: the key from %s has %zu character%s; it needs at least %d (a "
                     "shorter key would leave the data unchanged)\n",
                     source.c_str(), key->length, key->length == 1 ? "" : "s",
                     static_cast<int>(KEY_MIN_LENGTH));
        WipeKey(key);
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}
