// The tool's command line.
#pragma once

#include <string>

#include "tool/cli/data_format.h"

enum ToolCommand { COMMAND_CRYPT = 0, COMMAND_VERSION = 1, COMMAND_HELP = 2 };

struct ToolOptions {
    ToolCommand command;
    bool encrypt;        // "encrypt" rather than "decrypt": the same transform either way
    const char* input;   // null: standard input
    const char* output;  // null: standard output (or the input itself with inPlace)
    bool inPlace;
    const char* keyFile;  // null unless --key-file
    const char* keyText;  // null unless --key
    DataFormat inFormat;
    DataFormat outFormat;
    bool allowZeroBytes;
    const char* constantsFile;  // null unless --constants (HOSTCRYPT_CONSTANTS is read later)
    const char* profileFile;    // null unless --profile
    bool requireCertain;
};

// Fills `options` from argv; on a usage error returns false with `error` saying what is wrong.
bool ParseToolOptions(int argc, const char* const* argv, ToolOptions* options, std::string* error);

const char* ToolHelpText();
