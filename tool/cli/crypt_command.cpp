// encrypt and decrypt: the key, measured once for the run, the input and the output; then the
// whole input as one value, or record by record.
#include "tool/cli/crypt_command.h"

#include "api/hostcrypt.h"
#include "tool/cli/crypt_job.h"
#include "tool/cli/crypt_records.h"
#include "tool/cli/crypt_whole.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/key_source.h"
#include "tool/cli/shown_name.h"
#include "tool/cli/transform_choice.h"
#include "tool/os/tool_os.h"

namespace {

int Crypt(CryptJob* job) {
    int status = OpenJobInput(job);
    if (status != TOOL_EXIT_OK) return status;
    // The output first: a target that cannot be written is reported before a long input is
    // read, and the target is locked before the data it will replace is read.
    status = OpenJobOutput(job);
    if (status != TOOL_EXIT_OK) return status;
    status = job->options.records == RECORDS_NONE ? CryptWholeInput(job) : CryptRecords(job);
    if (status != TOOL_EXIT_OK) return status;
    return CommitJobOutput(job);
}

}  // namespace

int RunCrypt(const ToolOptions& options) {
    TransformChoice choice;
    int status = LoadTransformChoice(options, &choice);
    if (status != TOOL_EXIT_OK) return status;
    ToolKey key;
    status = ObtainKey(options, &key);
    if (status != TOOL_EXIT_OK) return status;
    hostcrypt_key measured;
    status = MeasureKeyForChoice(choice, key, &measured);
    WipeKey(&key);
    if (status != TOOL_EXIT_OK) return status;

    CryptJob job{options, &measured, &choice, {}, {}, {-1, TOOL_KIND_OTHER, 0, 0, false, 0},
                 {},      false};
    job.inName = options.input == nullptr ? "standard input" : ShownName(options.input);
    const char* outPath = options.inPlace ? options.input : options.output;
    job.outName = outPath == nullptr ? "standard output" : ShownName(outPath);
    status = Crypt(&job);
    if (job.outputOpen) ToolOsAbandonOutput(&job.output);
    if (job.input.handle >= 0) ToolOsCloseInput(&job.input);
    hostcrypt_key_wipe(&measured);
    return status;
}
