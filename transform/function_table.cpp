// The functions the host's language gains: two names, one handler. "?" admits any first
// argument (a value or a reference); the key must be character data.
#include "frame/function_table.h"

#include "transform/crypt_value.h"

namespace {

const FunctionEntry rows[] = {
    {"ENCRYPT", CryptValue, 2, "?,C"},
    {"DECRYPT", CryptValue, 2, "?,C"},
};

}  // namespace

const FunctionTable libraryFunctions = {0, 2, rows};
