#include "tool/cli/tool_options.h"

#include <cstdint>
#include <cstring>

namespace {

enum OptionId {
    OPT_OUTPUT,
    OPT_IN_PLACE,
    OPT_KEY_FILE,
    OPT_KEY,
    OPT_HEX,
    OPT_BASE64,
    OPT_FROM_HEX,
    OPT_FROM_BASE64,
    OPT_ALLOW_ZERO,
    OPT_CONSTANTS,
    OPT_PROFILE,
    OPT_REQUIRE_CERTAIN,
    OPT_LINES,
    OPT_CSV,
    OPT_COLUMN,
    OPT_DELIMITER,
    OPT_NO_HEADER,
    OPT_HELP,
};

struct OptionRow {
    const char* longName;
    char shortName;
    bool takesValue;
    OptionId id;
};

constexpr OptionRow OPTIONS[] = {
    {"output", 'o', true, OPT_OUTPUT},
    {"in-place", 'i', false, OPT_IN_PLACE},
    {"key-file", 0, true, OPT_KEY_FILE},
    {"key", 0, true, OPT_KEY},
    {"hex", 0, false, OPT_HEX},
    {"base64", 0, false, OPT_BASE64},
    {"from-hex", 0, false, OPT_FROM_HEX},
    {"from-base64", 0, false, OPT_FROM_BASE64},
    {"allow-zero-bytes", 0, false, OPT_ALLOW_ZERO},
    {"constants", 0, true, OPT_CONSTANTS},
    {"profile", 0, true, OPT_PROFILE},
    {"require-certain", 0, false, OPT_REQUIRE_CERTAIN},
    {"lines", 0, false, OPT_LINES},
    {"csv", 0, false, OPT_CSV},
    {"column", 0, true, OPT_COLUMN},
    {"delimiter", 0, true, OPT_DELIMITER},
    {"no-header", 0, false, OPT_NO_HEADER},
    {"help", 'h', false, OPT_HELP},
};

const OptionRow* FindLong(const char* name, size_t length) {
    for (const OptionRow& option : OPTIONS) {
        if (std::strlen(option.longName) == length &&
            std::strncmp(option.longName, name, length) == 0)
            return &option;
    }
    return nullptr;
}

const OptionRow* FindShort(char name) {
    for (const OptionRow& option : OPTIONS) {
        if (option.shortName != 0 && option.shortName == name) return &option;
    }
    return nullptr;
}

bool SetFormat(DataFormat* slot, DataFormat format, const char* pair, std::string* error) {
    if (*slot != FORMAT_RAW && *slot != format) {
        *error = std::string("choose one of ") + pair;
        return false;
    }
    *slot = format;
    return true;
}

bool SetOnce(const char** slot, const char* value, const char* name, std::string* error) {
    if (*slot != nullptr) {
        *error = std::string(name) + " is given twice";
        return false;
    }
    *slot = value;
    return true;
}

bool SetRecords(ToolOptions* options, RecordMode mode, std::string* error) {
    if (options->records != RECORDS_NONE && options->records != mode) {
        *error = "--lines and --csv exclude each other";
        return false;
    }
    options->records = mode;
    return true;
}

// All digits: a position, counted from 1. Anything else names a header.
bool AddColumn(ToolOptions* options, const char* value, std::string* error) {
    ColumnChoice column{value, 0};
    const size_t length = std::strlen(value);
    if (length == 0) {
        *error = "--column needs a name or a number";
        return false;
    }
    if (std::strspn(value, "0123456789") == length) {
        size_t position = 0;
        for (const char* c = value; *c != 0; ++c) {
            if (position > (SIZE_MAX - 9) / 10) {
                *error = std::string("--column ") + value + " is no column";
                return false;
            }
            position = position * 10 + static_cast<size_t>(*c - '0');
        }
        if (position == 0) {
            *error = "--column counts from 1 (the first column is 1)";
            return false;
        }
        column = ColumnChoice{nullptr, position};
    }
    options->columns.push_back(column);
    return true;
}

// One character: ',' ';' '|' and the like, or a tab (typed as such, or as "tab" or "\t").
bool SetDelimiter(ToolOptions* options, const char* value, std::string* error) {
    unsigned char delimiter = 0;
    if (std::strcmp(value, "tab") == 0 || std::strcmp(value, "\\t") == 0) {
        delimiter = '\t';
    } else if (std::strlen(value) == 1) {
        delimiter = static_cast<unsigned char>(value[0]);
    }
    const bool usable =
        delimiter == '\t' || (delimiter > ' ' && delimiter < 0x7f && delimiter != '"');
    if (!usable) {
        *error = std::string("--delimiter takes one character other than '\"' (or 'tab'), not '") +
                 value + "'";
        return false;
    }
    options->delimiter = delimiter;
    return true;
}

bool Apply(ToolOptions* options, OptionId id, const char* value, std::string* error) {
    switch (id) {
        case OPT_OUTPUT:
            return SetOnce(&options->output, value, "--output", error);
        case OPT_IN_PLACE:
            options->inPlace = true;
            return true;
        case OPT_KEY_FILE:
            return SetOnce(&options->keyFile, value, "--key-file", error);
        case OPT_KEY:
            return SetOnce(&options->keyText, value, "--key", error);
        case OPT_HEX:
            return SetFormat(&options->outFormat, FORMAT_HEX, "--hex and --base64", error);
        case OPT_BASE64:
            return SetFormat(&options->outFormat, FORMAT_BASE64, "--hex and --base64", error);
        case OPT_FROM_HEX:
            return SetFormat(&options->inFormat, FORMAT_HEX, "--from-hex and --from-base64", error);
        case OPT_FROM_BASE64:
            return SetFormat(&options->inFormat, FORMAT_BASE64, "--from-hex and --from-base64",
                             error);
        case OPT_ALLOW_ZERO:
            options->allowZeroBytes = true;
            return true;
        case OPT_CONSTANTS:
            return SetOnce(&options->constantsFile, value, "--constants", error);
        case OPT_PROFILE:
            return SetOnce(&options->profileFile, value, "--profile", error);
        case OPT_REQUIRE_CERTAIN:
            options->requireCertain = true;
            return true;
        case OPT_LINES:
            return SetRecords(options, RECORDS_LINES, error);
        case OPT_CSV:
            return SetRecords(options, RECORDS_CSV, error);
        case OPT_COLUMN:
            return AddColumn(options, value, error);
        case OPT_DELIMITER:
            return SetDelimiter(options, value, error);
        case OPT_NO_HEADER:
            options->header = false;
            return true;
        case OPT_HELP:
            options->command = COMMAND_HELP;
            return true;
    }
    return false;
}

bool CheckRecordOptions(const ToolOptions& options, bool delimiterGiven, std::string* error) {
    if (options.records != RECORDS_CSV) {
        const char* stray = !options.columns.empty() ? "--column"
                            : delimiterGiven         ? "--delimiter"
                            : !options.header        ? "--no-header"
                                                     : nullptr;
        if (stray != nullptr) {
            *error = std::string(stray) + " needs --csv";
            return false;
        }
        return true;
    }
    if (options.columns.empty()) {
        *error = "--csv needs the columns to transform: --column NAME or --column N";
        return false;
    }
    for (size_t i = 0; i < options.columns.size(); ++i) {
        const ColumnChoice& column = options.columns[i];
        if (column.name != nullptr && !options.header) {
            *error = std::string("--column ") + column.name +
                     " names a header, and --no-header says there is none";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            const ColumnChoice& other = options.columns[j];
            const bool same =
                column.name != nullptr
                    ? other.name != nullptr && std::strcmp(column.name, other.name) == 0
                    : other.name == nullptr && other.position == column.position;
            if (same) {
                *error = "a column is given twice with --column; each is transformed once";
                return false;
            }
        }
    }
    return true;
}

bool ParseCryptArguments(int argc, const char* const* argv, ToolOptions* options,
                         std::string* error) {
    bool delimiterGiven = false;
    bool optionsEnded = false;
    for (int at = 2; at < argc; ++at) {
        const char* arg = argv[at];
        if (optionsEnded || arg[0] != '-' || arg[1] == 0) {
            if (options->input != nullptr) {
                *error = std::string("more than one input given ('") + options->input + "' and '" +
                         arg + "')";
                return false;
            }
            options->input = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        const OptionRow* option = nullptr;
        const char* value = nullptr;
        std::string shown;
        if (arg[1] == '-') {
            const char* name = arg + 2;
            const char* equals = std::strchr(name, '=');
            const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
            option = FindLong(name, length);
            shown = std::string("--") + std::string(name, length);
            if (option != nullptr && equals != nullptr) {
                if (!option->takesValue) {
                    *error = "option " + shown + " takes no value";
                    return false;
                }
                value = equals + 1;
            }
        } else {
            option = arg[2] == 0 ? FindShort(arg[1]) : nullptr;
            if (option == nullptr && arg[2] != 0 && FindShort(arg[1]) != nullptr &&
                FindShort(arg[1])->takesValue) {
                option = FindShort(arg[1]);  // -oFILE
                value = arg + 2;
            }
            shown = std::string(arg, 2);
        }
        if (option == nullptr) {
            *error = std::string("unknown option '") + arg + "'";
            return false;
        }
        if (option->takesValue && value == nullptr) {
            if (at + 1 >= argc) {
                *error = "option " + shown + " needs a value";
                return false;
            }
            value = argv[++at];
        }
        if (option->id == OPT_DELIMITER) delimiterGiven = true;
        if (!Apply(options, option->id, value, error)) return false;
    }
    if (options->command == COMMAND_HELP) return true;

    if (options->input != nullptr && std::strcmp(options->input, "-") == 0)
        options->input = nullptr;
    if (options->output != nullptr && std::strcmp(options->output, "-") == 0)
        options->output = nullptr;
    if (options->output != nullptr && options->output[0] == 0) {
        *error = "the output file name is empty";
        return false;
    }
    if (options->inPlace) {
        if (options->input == nullptr) {
            *error = "--in-place needs an input file";
            return false;
        }
        if (options->output != nullptr) {
            *error = "--in-place and --output exclude each other";
            return false;
        }
    }
    if (options->keyFile != nullptr && options->keyText != nullptr) {
        *error = "--key-file and --key exclude each other";
        return false;
    }
    if (options->constantsFile != nullptr && options->profileFile != nullptr) {
        *error = "--constants and --profile exclude each other";
        return false;
    }
    return CheckRecordOptions(*options, delimiterGiven, error);
}

}  // namespace

bool ParseToolOptions(int argc, const char* const* argv, ToolOptions* options, std::string* error) {
    *options = ToolOptions{};
    options->command = COMMAND_CRYPT;
    options->inFormat = FORMAT_RAW;
    options->outFormat = FORMAT_RAW;
    options->records = RECORDS_NONE;
    options->delimiter = ',';
    options->header = true;
    if (argc < 2) {
        *error = "no command given";
        return false;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "help") == 0 || std::strcmp(command, "--help") == 0 ||
        std::strcmp(command, "-h") == 0) {
        options->command = COMMAND_HELP;
    } else if (std::strcmp(command, "version") == 0 || std::strcmp(command, "--version") == 0) {
        options->command = COMMAND_VERSION;
    } else if (std::strcmp(command, "encrypt") == 0 || std::strcmp(command, "decrypt") == 0) {
        options->encrypt = command[0] == 'e';
        return ParseCryptArguments(argc, argv, options, error);
    } else {
        *error = std::string("unknown command '") + command + "'";
        return false;
    }
    if (argc > 2) {
        *error = std::string("'") + command + "' takes no arguments";
        return false;
    }
    return true;
}

const char* ToolHelpText() {
    // One text, with the lines that differ by system: on Windows the terminal is the console,
    // and a key file is made in cmd, whose `echo KEY > FILE` keeps the space before `>`.
    return "Usage: hostcrypt encrypt [OPTIONS] [INPUT]\n"
           "       hostcrypt decrypt [OPTIONS] [INPUT]\n"
           "       hostcrypt calibrate --help\n"
           "       hostcrypt version\n"
           "       hostcrypt help\n"
           "\n"
           "Applies hostcrypt's keyed transform, the one behind the host functions ENCRYPT and\n"
           "DECRYPT, outside the host. encrypt and decrypt are one and the same operation:\n"
           "applying it a second time with the same key gives back the original data.\n"
           "\n"
           "The keystream depends on the total length, so the whole input is transformed as\n"
           "one run (the result is not the same as transforming parts of it separately). The\n"
           "run streams through in pieces, in little memory; input whose length is not known\n"
           "up front (a pipe, hex or base64 text) is kept in a temporary file beyond 16 MiB.\n"
           "One input holds at most 2147483647 bytes. For many values in one file (a column\n"
           "exported from a database), each its own run, use --lines or --csv.\n"
           "\n"
           "Input and output:\n"
           "  INPUT                  file to read; none or '-' reads standard input\n"
           "  -o, --output FILE      write to FILE instead of standard output\n"
           "  -i, --in-place         rewrite INPUT itself\n"
           "      --from-hex         INPUT is hex text (spaces and line breaks are ignored)\n"
           "      --from-base64      INPUT is base64 text (spaces and line breaks are ignored,\n"
           "                         the closing '=' padding may be left out)\n"
           "      --hex              write hex text, 64 digits a line\n"
           "      --base64           write base64 text, 76 characters a line\n"
           "      --allow-zero-bytes transform data that holds a zero byte anyway; such data\n"
           "                         does not always come back on the second pass\n"
           "Many values, each transformed as a run of its own (the key is read once):\n"
           "      --lines            every line is one value; the output has one line per\n"
           "                         input line, with the same line ends (\"\\n\" or \"\\r\\n\"). "
           "An\n"
           "                         empty line is an empty value. Hex input may begin with\n"
           "                         \"\\x\" or \"0x\" (kept in hex output); --hex and --base64\n"
           "                         are not wrapped. Raw output of a value holding a line\n"
           "                         break or a zero byte is refused: use an encoding\n"
           "      --csv              the input is a CSV table (RFC 4180); only the columns\n"
           "                         named by --column are transformed, cell by cell, with\n"
           "                         the encodings above; every other byte stays as it was\n"
           "      --column NAME|N    with --csv, a column to transform: the header's name,\n"
           "                         or its number counted from 1 (the first column is 1);\n"
           "                         repeat it for several columns\n"
           "      --delimiter C      with --csv, the field separator: ',' (the default),\n"
           "                         ';', '|', 'tab' ...\n"
           "      --no-header        with --csv, the first row is data, not the header\n"
           "A transformed cell is quoted when it was quoted or its bytes need it; raw output\n"
           "of a cell holding a zero byte is refused. A bad record stops the run with its line\n"
           "(and column) and nothing is written, the output file or standard output alike.\n"
           "A value holds at most 2147483647 bytes; a value of more than 1 MiB is held in a\n"
           "temporary file while it is transformed.\n"
           "A file is written to a temporary file beside it and takes the old file's place only\n"
           "when complete; on any error or interrupt the old file stays as it was. --in-place\n"
           "takes regular files only, and only from a user who may write the file.\n"
#ifdef _WIN32
           "Raw output goes to the console only when it is plain text; use --hex or --base64\n"
           "or redirect it otherwise.\n"
           "\n"
           "Key: --key-file or --key (not both), else HOSTCRYPT_KEY, else the console:\n"
           "      --key-file FILE    read the key from FILE (at most 65536 bytes); exactly one\n"
           "                         trailing line break (\"\\n\" or \"\\r\\n\") is dropped, so\n"
           "                         '>FILE echo KEY' works in cmd ('echo KEY > FILE' writes\n"
           "                         the space before '>' into the key)\n"
#else
           "Raw output goes to a terminal (by any name) only when it is plain text; use --hex\n"
           "or --base64 or redirect it otherwise.\n"
           "\n"
           "Key: --key-file or --key (not both), else HOSTCRYPT_KEY, else the terminal:\n"
           "      --key-file FILE    read the key from FILE (at most 65536 bytes); exactly one\n"
           "                         trailing line break (\"\\n\" or \"\\r\\n\") is dropped, so\n"
           "                         'echo KEY > FILE' works\n"
#endif
           "      --key KEY          the key itself; discouraged, as other users of this\n"
           "                         machine can see command lines\n"
           "  HOSTCRYPT_KEY          environment variable holding the key, taken as it is,\n"
           "                         when neither option is given\n"
#ifdef _WIN32
           "  none of these          the key is asked for at the console, without echo\n"
#else
           "  none of these          the key is asked for on the terminal, without echo\n"
#endif
           "                         (twice for encrypt)\n"
           "The key needs at least 3 characters. As in the host, only its first 1024 bytes\n"
           "count, and it ends at its first zero byte. The key is never printed. A key file\n"
           "whose key ends in a space or a tab draws a warning; the key is used as it stands.\n"
           "\n"
           "Data from another installation (see 'hostcrypt calibrate --help'):\n"
           "      --constants FILE   use the constants in FILE, as 'hostcrypt version' prints\n"
           "                         them, instead of this build's own\n"
           "  HOSTCRYPT_CONSTANTS    names such a file when --constants is not given\n"
           "      --profile FILE     use a key profile written by 'hostcrypt calibrate'; the\n"
           "                         key is still needed\n"
           "      --require-certain  refuse (status 4) a value longer than the profile\n"
           "                         settles, instead of warning\n"
           "\n"
           "Exit status:\n"
           "  0  done\n"
#ifdef _WIN32
           "  2  usage error: bad options, no usable key, binary output for the console, a\n"
#else
           "  2  usage error: bad options, no usable key, binary output for a terminal, a\n"
#endif
           "     --column that is not in the table\n"
           "  3  input/output error: a file could not be read, written or replaced\n"
           "  4  input refused: it holds a zero byte, is not valid hex or base64 or CSV, is too\n"
           "     large, or is longer than the profile settles (--require-certain)\n"
           "Offsets in messages count bytes from 0; lines and columns count from 1.\n"
           "\n"
#ifdef _WIN32
           "Examples (cmd):\n"
           "  >key.txt echo correct horse\n"
           "  hostcrypt encrypt --key-file key.txt notes.txt -o notes.enc\n"
           "  hostcrypt decrypt --key-file key.txt notes.enc\n";
#else
           "Examples:\n"
           "  echo 'correct horse' > ~/.hostcrypt-key && chmod 600 ~/.hostcrypt-key\n"
           "  hostcrypt encrypt --key-file ~/.hostcrypt-key notes.txt -o notes.enc\n"
           "  hostcrypt decrypt --key-file ~/.hostcrypt-key notes.enc\n";
#endif
}
