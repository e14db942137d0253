// Which constants `encrypt` and `decrypt` transform with: this build's own, another
// installation's from a constants file, or one key's profile found by `hostcrypt calibrate`.
// The tool transforms through the public C API, on the same seam as the bindings: the key is
// measured once under the choice, and every value of the run is transformed under it.
#pragma once

#include <cstdint>

#include "api/hostcrypt.h"
#include "calibrate/constants_file.h"
#include "tool/cli/key_source.h"
#include "tool/cli/tool_options.h"

enum TransformSource { TRANSFORM_BUILT_IN = 0, TRANSFORM_CONSTANTS = 1, TRANSFORM_PROFILE = 2 };

struct TransformChoice {
    TransformSource source;
    KeystreamConstants constants;  // BUILT_IN, CONSTANTS
    ProfileFile profile;           // PROFILE
    const char* fileName;          // where CONSTANTS or PROFILE came from
};

// Reads --constants, HOSTCRYPT_CONSTANTS or --profile. Reports problems on standard error;
// returns TOOL_EXIT_OK or the exit status.
int LoadTransformChoice(const ToolOptions& options, TransformChoice* choice);

// Whether a value of `size` bytes is transformed exactly as the other installation did; if
// not, says so on standard error, and with --require-certain refuses (TOOL_EXIT_REFUSED).
int CheckCertain(const ToolOptions& options, const TransformChoice& choice, const char* name,
                 uint64_t size);

// Measures `key` under the choice into `measured`, once for the whole run. Reports a key the
// API refuses on standard error; returns TOOL_EXIT_OK or the exit status.
int MeasureKeyForChoice(const TransformChoice& choice, const ToolKey& key, hostcrypt_key* measured);
