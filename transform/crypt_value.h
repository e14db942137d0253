// The handler behind ENCRYPT and DECRYPT: one and the same operation under two names.
#pragma once

#include "frame/records.h"

// Error numbers sent to the host; their wording is the host's.
constexpr int32_t ERROR_NO_DATA = 182;  // the data cannot be had: no room, short read, bad handle
constexpr int32_t ERROR_WRONG_TYPE = 302;  // the first argument is not character data

void HC_FASTCALL CryptValue(ParamBlock* params);
