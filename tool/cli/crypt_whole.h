// encrypt and decrypt of the whole input as one value (without --lines or --csv).
#pragma once

#include "tool/cli/crypt_job.h"

// Reads the opened input, transforms it as one run and writes the opened output, which the
// caller commits. Reports on standard error; returns TOOL_EXIT_OK or the exit status.
int CryptWholeInput(CryptJob* job);
