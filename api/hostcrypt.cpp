// The public C API over the keystream and the constants files. Everything here checks and
// translates: the transform itself is the library's own, so the API gives the bytes the host,
// the tool and every binding give.
#include "api/hostcrypt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "calibrate/constants_file.h"
#include "transform/keystream/keystream.h"
#include "transform/keystream/run_time_constants.h"

static_assert(HOSTCRYPT_VERSION_NUMBER == HOSTCRYPT_PROJECT_VERSION_NUMBER,
              "api/hostcrypt.h and the project's version must agree");
static_assert(HOSTCRYPT_KEY_CAPACITY == KEY_CAPACITY);
static_assert(HOSTCRYPT_KEY_MIN_LENGTH == KEY_MIN_LENGTH);
static_assert(HOSTCRYPT_LENGTH_MAX == INT32_MAX);
static_assert(sizeof(hostcrypt_constants) == sizeof(KeystreamConstants));

namespace {

// How a key's keystream is made. The library's own fast paths serve this build's modulus; a
// seed of the key's own (the built-in constants) also serves windows of a value without being
// handed over.
enum KeyKind : int32_t {
    KEY_BUILT_IN = 0,     // this build's constants: the seed is the key's own
    KEY_SEEDED_FAST = 1,  // this build's modulus with another seed
    KEY_SEEDED = 2,       // another modulus
};

void SetSeed(hostcrypt_key* key, int32_t modulus, int32_t seedRest) {
    key->modulus_ = modulus;
    key->seed_rest_ = seedRest;
    key->kind_ = modulus == STREAM_MODULUS ? KEY_SEEDED_FAST : KEY_SEEDED;
}

// The largest constants file or profile read: both are a few short lines.
constexpr size_t SETTINGS_FILE_MAX = 4096;

KeystreamConstants ToConstants(const hostcrypt_constants& c) {
    return KeystreamConstants{c.weight_floor, c.seed_divisor, c.stream_modulus};
}

const char* ProfileProblem(const hostcrypt_profile& profile) {
    if (profile.stream_modulus <= 0) return "STREAM_MODULUS must be a positive number";
    if (profile.seed < 0 || profile.seed > profile.stream_modulus)
        return "SEED must lie between 0 and STREAM_MODULUS";
    if (profile.certain_length < -1) return "CERTAIN_LENGTH must be a byte count or -1 (any)";
    return nullptr;
}

// Copies the bytes that count into the key and measures their length; false for a short key.
bool CopyKey(hostcrypt_key* key, const void* bytes, size_t size) {
    std::memset(key, 0, sizeof *key);
    key->certain_length_ = -1;
    if (bytes == nullptr) return false;
    if (size > static_cast<size_t>(HOSTCRYPT_KEY_CAPACITY)) size = HOSTCRYPT_KEY_CAPACITY;
    const void* zero = std::memchr(bytes, 0, size);
    const size_t length = zero != nullptr
                              ? static_cast<size_t>(static_cast<const unsigned char*>(zero) -
                                                    static_cast<const unsigned char*>(bytes))
                              : size;
    if (length < static_cast<size_t>(HOSTCRYPT_KEY_MIN_LENGTH)) return false;
    std::memcpy(key->bytes_, bytes, length);
    key->length_ = static_cast<int32_t>(length);
    return true;
}

const char* KeyText(const hostcrypt_key* key) {
    return reinterpret_cast<const char*>(key->bytes_);
}

int Fail(hostcrypt_key* key, int result) {
    hostcrypt_key_wipe(key);
    return result;
}

// The checks every transform makes before touching the data.
int CheckValue(const hostcrypt_key* key, const void* data, size_t length, size_t offset,
               size_t count, unsigned flags, size_t* zero_at) {
    if (key == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    if (key->length_ < HOSTCRYPT_KEY_MIN_LENGTH) return HOSTCRYPT_ERROR_KEY_SHORT;
    if (length > static_cast<size_t>(HOSTCRYPT_LENGTH_MAX)) return HOSTCRYPT_ERROR_TOO_LONG;
    if (offset > length || count > length - offset) return HOSTCRYPT_ERROR_ARGUMENT;
    if (count > 0 && data == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    if ((flags & HOSTCRYPT_REQUIRE_CERTAIN) != 0 && key->certain_length_ >= 0 &&
        static_cast<int64_t>(length) > key->certain_length_)
        return HOSTCRYPT_ERROR_UNCERTAIN;
    if ((flags & HOSTCRYPT_ALLOW_ZERO_BYTES) == 0 && count > 0) {
        if (const void* zero = std::memchr(data, 0, count)) {
            if (zero_at != nullptr)
                *zero_at = offset + static_cast<size_t>(static_cast<const unsigned char*>(zero) -
                                                        static_cast<const unsigned char*>(data));
            return HOSTCRYPT_ERROR_ZERO_BYTE;
        }
    }
    return HOSTCRYPT_OK;
}

void CopyMessage(const std::string& text, char* message, size_t size) {
    if (message == nullptr || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(message, text.data(), n);
    message[n] = 0;
}

// Reads at most SETTINGS_FILE_MAX + 1 bytes of `path`: one more than any such file holds, so
// that a larger one is told apart.
int ReadSettingsFile(const char* path, std::string* text, char* message, size_t size) {
    if (path == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        CopyMessage(std::string("cannot open '") + path + "': " + std::strerror(errno), message,
                    size);
        return HOSTCRYPT_ERROR_IO;
    }
    char buffer[SETTINGS_FILE_MAX + 1];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        CopyMessage(std::string("cannot read '") + path + "': " + std::strerror(error), message,
                    size);
        return HOSTCRYPT_ERROR_IO;
    }
    if (got > SETTINGS_FILE_MAX) {
        CopyMessage(std::string("'") + path + "' is too large to be one", message, size);
        return HOSTCRYPT_ERROR_FORMAT;
    }
    text->assign(buffer, got);
    return HOSTCRYPT_OK;
}

// The two kinds of settings file, read the one way: the text parsed by the calibration
// library's reader, its message passed on naming the line.
bool ParseText(const std::string& text, hostcrypt_constants* out, std::string* error) {
    KeystreamConstants parsed{};
    if (!ParseConstantsText(text, &parsed, error)) return false;
    *out = hostcrypt_constants{parsed.weightFloor, parsed.seedDivisor, parsed.streamModulus};
    return true;
}

bool ParseText(const std::string& text, hostcrypt_profile* out, std::string* error) {
    ProfileFile parsed{};
    if (!ParseProfileText(text, &parsed, error)) return false;
    *out = hostcrypt_profile{parsed.modulus, parsed.seed, parsed.certainLength};
    return true;
}

template <class Settings>
int ParseSettings(const char* text, size_t size, Settings* out, char* message,
                  size_t message_size) {
    if (text == nullptr || out == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    try {
        std::string error;
        if (!ParseText(std::string(text, size), out, &error)) {
            CopyMessage(error, message, message_size);
            return HOSTCRYPT_ERROR_FORMAT;
        }
        return HOSTCRYPT_OK;
    } catch (const std::bad_alloc&) {
        return HOSTCRYPT_ERROR_MEMORY;
    }
}

template <class Settings>
int ReadSettings(const char* path, Settings* out, char* message, size_t message_size) {
    if (out == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    try {
        std::string text;
        const int read = ReadSettingsFile(path, &text, message, message_size);
        if (read != HOSTCRYPT_OK) return read;
        return ParseSettings(text.data(), text.size(), out, message, message_size);
    } catch (const std::bad_alloc&) {
        return HOSTCRYPT_ERROR_MEMORY;
    }
}

}  // namespace

extern "C" {

const char* hostcrypt_version(void) {
    return HOSTCRYPT_VERSION;
}

int hostcrypt_version_number(void) {
    return HOSTCRYPT_VERSION_NUMBER;
}

hostcrypt_constants hostcrypt_builtin_constants(void) {
    return hostcrypt_constants{WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS};
}

const char* hostcrypt_strerror(int result) {
    switch (result) {
        case HOSTCRYPT_OK:
            return "no error";
        case HOSTCRYPT_ERROR_ARGUMENT:
            return "a null pointer or a window outside its value";
        case HOSTCRYPT_ERROR_KEY_SHORT:
            return "the key has fewer than 3 characters before its first zero byte";
        case HOSTCRYPT_ERROR_ZERO_BYTE:
            return "the data holds a zero byte, which a second pass would not give back";
        case HOSTCRYPT_ERROR_TOO_LONG:
            return "the value is longer than 2147483647 bytes";
        case HOSTCRYPT_ERROR_CONSTANTS:
            return "the constants are out of range";
        case HOSTCRYPT_ERROR_PROFILE:
            return "the key profile is out of range";
        case HOSTCRYPT_ERROR_UNCERTAIN:
            return "the value is longer than the key profile settles";
        case HOSTCRYPT_ERROR_FORMAT:
            return "the constants or profile text does not read";
        case HOSTCRYPT_ERROR_IO:
            return "the file cannot be read";
        case HOSTCRYPT_ERROR_MEMORY:
            return "out of memory";
        default:
            return "unknown result";
    }
}

const char* hostcrypt_constants_problem(const hostcrypt_constants* constants) {
    if (constants == nullptr) return "no constants given";
    return KeystreamConstantsProblem(ToConstants(*constants));
}

const char* hostcrypt_profile_problem(const hostcrypt_profile* profile) {
    if (profile == nullptr) return "no key profile given";
    return ProfileProblem(*profile);
}

int hostcrypt_key_init(hostcrypt_key* key, const void* key_bytes, size_t key_size) {
    if (key == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    if (!CopyKey(key, key_bytes, key_size))
        return Fail(key,
                    key_bytes == nullptr ? HOSTCRYPT_ERROR_ARGUMENT : HOSTCRYPT_ERROR_KEY_SHORT);
    key->seed_rest_ = MeasureKey(key->bytes_, key->length_).seedRest;
    key->modulus_ = STREAM_MODULUS;
    key->kind_ = KEY_BUILT_IN;
    return HOSTCRYPT_OK;
}

int hostcrypt_key_init_constants(hostcrypt_key* key, const void* key_bytes, size_t key_size,
                                 const hostcrypt_constants* constants) {
    if (constants == nullptr) return hostcrypt_key_init(key, key_bytes, key_size);
    if (key == nullptr) return HOSTCRYPT_ERROR_ARGUMENT;
    const KeystreamConstants c = ToConstants(*constants);
    if (KeystreamConstantsProblem(c) != nullptr) return Fail(key, HOSTCRYPT_ERROR_CONSTANTS);
    if (AreBuiltInKeystreamConstants(c)) return hostcrypt_key_init(key, key_bytes, key_size);
    if (!CopyKey(key, key_bytes, key_size))
        return Fail(key,
                    key_bytes == nullptr ? HOSTCRYPT_ERROR_ARGUMENT : HOSTCRYPT_ERROR_KEY_SHORT);
    SetSeed(key, c.streamModulus, SeedRestWith(c, KeyText(key)));
    return HOSTCRYPT_OK;
}

int hostcrypt_key_init_profile(hostcrypt_key* key, const void* key_bytes, size_t key_size,
                               const hostcrypt_profile* profile) {
    if (key == nullptr || profile == nullptr) {
        if (key != nullptr) hostcrypt_key_wipe(key);
        return HOSTCRYPT_ERROR_ARGUMENT;
    }
    if (ProfileProblem(*profile) != nullptr) return Fail(key, HOSTCRYPT_ERROR_PROFILE);
    if (!CopyKey(key, key_bytes, key_size))
        return Fail(key,
                    key_bytes == nullptr ? HOSTCRYPT_ERROR_ARGUMENT : HOSTCRYPT_ERROR_KEY_SHORT);
    SetSeed(key, profile->stream_modulus, profile->seed - 1);
    key->certain_length_ = profile->certain_length;
    return HOSTCRYPT_OK;
}

void hostcrypt_key_wipe(hostcrypt_key* key) {
    if (key == nullptr) return;
    // Through a volatile pointer, so that the compiler keeps the stores of a key about to die.
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(key);
    for (size_t i = 0; i < sizeof *key; ++i) bytes[i] = 0;
    key->certain_length_ = -1;
}

size_t hostcrypt_key_length(const hostcrypt_key* key) {
    return key == nullptr || key->length_ < HOSTCRYPT_KEY_MIN_LENGTH
               ? 0
               : static_cast<size_t>(key->length_);
}

int64_t hostcrypt_key_certain_length(const hostcrypt_key* key) {
    return key == nullptr ? -1 : key->certain_length_;
}

int hostcrypt_key_crypt(const hostcrypt_key* key, void* data, size_t size, unsigned flags,
                        size_t* zero_at) {
    const int checked = CheckValue(key, data, size, 0, size, flags, zero_at);
    if (checked != HOSTCRYPT_OK || size == 0) return checked;
    auto* bytes = static_cast<unsigned char*>(data);
    const auto length = static_cast<int32_t>(size);
    if (key->kind_ != KEY_SEEDED) {
        CryptMeasured(key->bytes_, KeystreamKey{key->length_, key->seed_rest_}, bytes, length);
    } else {
        ApplySeededKeystream(bytes, KeyText(key), length, key->modulus_, key->seed_rest_);
    }
    return HOSTCRYPT_OK;
}

int hostcrypt_key_crypt_window(const hostcrypt_key* key, void* data, size_t length, size_t offset,
                               size_t count, unsigned flags, size_t* zero_at) {
    const int checked = CheckValue(key, data, length, offset, count, flags, zero_at);
    if (checked != HOSTCRYPT_OK || count == 0) return checked;
    auto* bytes = static_cast<unsigned char*>(data);
    const auto whole = static_cast<int32_t>(length);
    const auto from = static_cast<int32_t>(offset);
    const auto n = static_cast<int32_t>(count);
    if (key->kind_ == KEY_BUILT_IN) {
        ApplyKeystreamWindow(bytes, KeyText(key), whole, from, n);
    } else {
        ApplySeededKeystreamWindow(bytes, KeyText(key), whole, from, n, key->modulus_,
                                   key->seed_rest_);
    }
    return HOSTCRYPT_OK;
}

int hostcrypt_crypt(void* data, size_t size, const void* key_bytes, size_t key_size, unsigned flags,
                    size_t* zero_at) {
    return hostcrypt_crypt_constants(data, size, key_bytes, key_size, nullptr, flags, zero_at);
}

int hostcrypt_crypt_constants(void* data, size_t size, const void* key_bytes, size_t key_size,
                              const hostcrypt_constants* constants, unsigned flags,
                              size_t* zero_at) {
    hostcrypt_key key;
    int result = hostcrypt_key_init_constants(&key, key_bytes, key_size, constants);
    if (result == HOSTCRYPT_OK) result = hostcrypt_key_crypt(&key, data, size, flags, zero_at);
    hostcrypt_key_wipe(&key);
    return result;
}

int hostcrypt_crypt_profile(void* data, size_t size, const void* key_bytes, size_t key_size,
                            const hostcrypt_profile* profile, unsigned flags, size_t* zero_at) {
    hostcrypt_key key;
    int result = hostcrypt_key_init_profile(&key, key_bytes, key_size, profile);
    if (result == HOSTCRYPT_OK) result = hostcrypt_key_crypt(&key, data, size, flags, zero_at);
    hostcrypt_key_wipe(&key);
    return result;
}

int hostcrypt_parse_constants(const char* text, size_t size, hostcrypt_constants* constants,
                              char* message, size_t message_size) {
    return ParseSettings(text, size, constants, message, message_size);
}

int hostcrypt_parse_profile(const char* text, size_t size, hostcrypt_profile* profile,
                            char* message, size_t message_size) {
    return ParseSettings(text, size, profile, message, message_size);
}

int hostcrypt_read_constants_file(const char* path, hostcrypt_constants* constants, char* message,
                                  size_t message_size) {
    return ReadSettings(path, constants, message, message_size);
}

int hostcrypt_read_profile_file(const char* path, hostcrypt_profile* profile, char* message,
                                size_t message_size) {
    return ReadSettings(path, profile, message, message_size);
}

}  // extern "C"
