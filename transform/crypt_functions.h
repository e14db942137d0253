// The rows the host's language gains: two names, one handler. "?" admits any first argument
// (a value or a reference); the key must be character data. A library that announces more
// functions starts its table with these.
#pragma once

#include "frame/records.h"
#include "transform/crypt_value.h"

inline constexpr FunctionEntry CRYPT_FUNCTION_ROWS[] = {
    {"ENCRYPT", CryptValue, 2, "?,C"},
    {"DECRYPT", CryptValue, 2, "?,C"},
};
