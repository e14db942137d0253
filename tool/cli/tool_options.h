// The tool's command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tool/cli/data_format.h"

enum ToolCommand { COMMAND_CRYPT = 0, COMMAND_VERSION = 1, COMMAND_HELP = 2 };

// The whole input as one value, each line a value, or chosen columns of a CSV table.
enum RecordMode { RECORDS_NONE = 0, RECORDS_LINES = 1, RECORDS_CSV = 2 };

// A --column: a header's name, or a position counted from 1 as users count columns.
struct ColumnChoice {
    const char* name;  // null for a position
    size_t position;   // from 1; 0 for a name
};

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
    RecordMode records;
    std::vector<ColumnChoice> columns;  // --csv: the columns transformed, in the order given
    unsigned char delimiter;            // --csv: between fields, ',' unless --delimiter
    bool header;                        // --csv: the first row names the columns (not --no-header)
};

// Fills `options` from argv; on a usage error returns false with `error` saying what is wrong.
bool ParseToolOptions(int argc, const char* const* argv, ToolOptions* options, std::string* error);

const char* ToolHelpText();
