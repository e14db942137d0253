#include "tool/cli/transform_choice.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/cli/exit_codes.h"
#include "tool/cli/whole_file.h"
#include "tool/os/tool_os.h"

namespace {

// Constants and profiles are a few short lines; anything much larger is not one.
constexpr size_t SETTINGS_FILE_BYTES_MAX = 4096;

int ReadSettingsFile(const char* path, const char* what, std::string* text) {
    bool tooLarge = false;
    const int error = ReadWholeFile(path, SETTINGS_FILE_BYTES_MAX, text, &tooLarge);
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot read %s '%s': %s\n", what, path,
                     ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    if (tooLarge) {
        std::fprintf(stderr, "hostcrypt: %s '%s' is too large to be one\n", what, path);
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}

}  // namespace

int LoadTransformChoice(const ToolOptions& options, TransformChoice* choice) {
    choice->source = TRANSFORM_BUILT_IN;
    choice->constants = BuiltInKeystreamConstants();
    choice->profile = ProfileFile{0, 0, 0};
    choice->fileName = nullptr;
    std::string text;
    std::string error;
    if (options.profileFile != nullptr) {
        const int status = ReadSettingsFile(options.profileFile, "key profile", &text);
        if (status != TOOL_EXIT_OK) return status;
        if (!ParseProfileText(text, &choice->profile, &error)) {
            std::fprintf(stderr, "hostcrypt: key profile '%s', %s\n", options.profileFile,
                         error.c_str());
            return TOOL_EXIT_USAGE;
        }
        choice->source = TRANSFORM_PROFILE;
        choice->fileName = options.profileFile;
        return TOOL_EXIT_OK;
    }
    const char* path = options.constantsFile;
    const char* from = "--constants";
    if (path == nullptr) {
        path = ToolOsEnvironment("HOSTCRYPT_CONSTANTS");
        from = "HOSTCRYPT_CONSTANTS";
        if (path == nullptr || path[0] == 0) return TOOL_EXIT_OK;
    }
    const int status = ReadSettingsFile(path, "constants file", &text);
    if (status != TOOL_EXIT_OK) return status;
    if (!ParseConstantsText(text, &choice->constants, &error)) {
        std::fprintf(stderr, "hostcrypt: constants file '%s' (from %s), %s\n", path, from,
                     error.c_str());
        return TOOL_EXIT_USAGE;
    }
    choice->source = TRANSFORM_CONSTANTS;
    choice->fileName = path;
    return TOOL_EXIT_OK;
}

int CheckCertain(const ToolOptions& options, const TransformChoice& choice, const char* name,
                 uint64_t size) {
    if (choice.source != TRANSFORM_PROFILE || choice.profile.certainLength < 0 ||
        static_cast<int64_t>(size) <= choice.profile.certainLength)
        return TOOL_EXIT_OK;
    if (options.requireCertain) {
        std::fprintf(stderr,
                     "hostcrypt: %s holds %llu bytes, and the profile '%s' settles values of up "
                     "to %lld bytes only; refused (--require-certain). Calibrate with a longer "
                     "sample, or more samples under this key, to settle longer values\n",
                     name, static_cast<unsigned long long>(size), choice.fileName,
                     static_cast<long long>(choice.profile.certainLength));
        return TOOL_EXIT_REFUSED;
    }
    std::fprintf(stderr,
                 "hostcrypt: warning: %s holds %llu bytes, and the profile '%s' settles values of "
                 "up to %lld bytes only: the result is not certain to be right\n",
                 name, static_cast<unsigned long long>(size), choice.fileName,
                 static_cast<long long>(choice.profile.certainLength));
    return TOOL_EXIT_OK;
}

int MeasureKeyForChoice(const TransformChoice& choice, const ToolKey& key,
                        hostcrypt_key* measured) {
    int result = HOSTCRYPT_OK;
    if (choice.source == TRANSFORM_PROFILE) {
        const hostcrypt_profile profile{choice.profile.modulus, choice.profile.seed,
                                        choice.profile.certainLength};
        result = hostcrypt_key_init_profile(measured, key.text, key.length, &profile);
    } else {
        const KeystreamConstants& c = choice.constants;
        const hostcrypt_constants constants{c.weightFloor, c.seedDivisor, c.streamModulus};
        result = hostcrypt_key_init_constants(measured, key.text, key.length, &constants);
    }
    if (result == HOSTCRYPT_OK) return TOOL_EXIT_OK;
    std::fprintf(stderr, "hostcrypt: the key cannot be used: %s\n", hostcrypt_strerror(result));
    return TOOL_EXIT_USAGE;
}
