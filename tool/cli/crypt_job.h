// What one run of encrypt or decrypt holds, whichever way it reads its input (the whole input
// as one value, or record by record): the key measured for the run, the input, the output and
// the names messages show; opening them, and putting the output in place.
#pragma once

#include <string>

#include "api/hostcrypt.h"
#include "tool/cli/tool_options.h"
#include "tool/cli/transform_choice.h"
#include "tool/os/tool_os.h"

struct CryptJob {
    const ToolOptions& options;
    const hostcrypt_key* key;
    const TransformChoice* choice;
    std::string inName;
    std::string outName;
    ToolInput input;
    ToolOutput output;
    bool outputOpen;
};

// Opens the input (locked for --in-place) and then the output; both report on standard error
// and return TOOL_EXIT_OK or the exit status.
int OpenJobInput(CryptJob* job);
int OpenJobOutput(CryptJob* job);

// Puts the output in place (a replaced file is renamed over its target), with the warnings a
// late signal or an unsynced folder call for. A regular file input that another program wrote
// to since it was measured is refused here, and the target is left as it was.
int CommitJobOutput(CryptJob* job);

// What a replaced output is, for saying what became of it when the run failed: an output that
// failed to commit has been abandoned and says nothing of itself any more.
struct Replacement {
    bool replaces;
    bool existed;
};
Replacement ReplacementOf(const ToolOutput& output);

// What became of the target when the run failed: "; it was left as it was", "; it was not
// created", or nothing for an output written directly.
const char* Aftermath(Replacement target);

int ReportReadFailed(const CryptJob& job, int error);
int ReportWriteFailed(const CryptJob& job, int error, Replacement target);
// Another program wrote to the input file while it was being read (`how`: "changed", "became
// shorter"): its transform would be of neither the old content nor the new.
int ReportChangedWhileRead(const CryptJob& job, const char* how, Replacement target);
// 0 while a regular file input is still as it was measured; otherwise the report and status.
int CheckInputUnchanged(const CryptJob& job);

// Data from the terminal ends with the keys this says.
void TellHowTerminalInputEnds(const CryptJob& job);
