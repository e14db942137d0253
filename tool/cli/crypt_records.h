// encrypt and decrypt record by record: each line a value (--lines), or chosen columns of a CSV
// table (--csv), each value transformed as a run of its own.
#pragma once

#include "tool/cli/crypt_job.h"

// Reads the opened input record by record and writes the opened output, which the caller
// commits. Nothing of the output shows before every record is good: a file is written beside
// its target as always, and an output that cannot be taken back (standard output, a pipe, a
// device) is held until the input's end. Reports on standard error, naming the line (and the
// column) of a bad record; returns TOOL_EXIT_OK or the exit status.
int CryptRecords(CryptJob* job);
