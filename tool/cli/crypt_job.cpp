#include "tool/cli/crypt_job.h"

#include <cstdio>
#include <string>

#include "tool/cli/exit_codes.h"

namespace {

const char* KindText(ToolFileKind kind) {
    switch (kind) {
        case TOOL_KIND_REGULAR:
            return "a regular file";
        case TOOL_KIND_FOLDER:
            return "a folder";
        case TOOL_KIND_PIPE:
            return "a pipe";
        case TOOL_KIND_TERMINAL:
            return "a terminal";
        case TOOL_KIND_DEVICE:
            return "a device";
        case TOOL_KIND_OTHER:
            break;
    }
    return "not a regular file";
}

}  // namespace

int ReportReadFailed(const CryptJob& job, int error) {
    std::fprintf(stderr, "hostcrypt: cannot read %s: %s\n", job.inName.c_str(),
                 ToolOsErrorText(error));
    return TOOL_EXIT_IO;
}

Replacement ReplacementOf(const ToolOutput& output) {
    return {output.replaces, output.existed};
}

const char* Aftermath(Replacement target) {
    if (!target.replaces) return "";
    return target.existed ? "; it was left as it was" : "; it was not created";
}

int ReportWriteFailed(const CryptJob& job, int error, Replacement target) {
    std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", job.outName.c_str(),
                 ToolOsErrorText(error), Aftermath(target));
    return TOOL_EXIT_IO;
}

int ReportChangedWhileRead(const CryptJob& job, const char* how, Replacement target) {
    std::string outcome;
    if (job.options.inPlace) {
        outcome = "it was not replaced";
    } else if (target.replaces) {
        outcome = job.outName + (target.existed ? " was left as it was" : " was not created");
    } else {
        outcome = "what was written to " + job.outName + " is not its transform";
    }
    std::fprintf(stderr, "hostcrypt: %s %s while being read (another program wrote to it); %s\n",
                 job.inName.c_str(), how, outcome.c_str());
    return TOOL_EXIT_IO;
}

int CheckInputUnchanged(const CryptJob& job) {
    if (job.input.kind != TOOL_KIND_REGULAR) return TOOL_EXIT_OK;
    const int error = ToolOsCheckUnchanged(&job.input);
    if (error == TOOL_OS_CHANGED)
        return ReportChangedWhileRead(job, "changed", ReplacementOf(job.output));
    if (error != 0) return ReportReadFailed(job, error);
    return TOOL_EXIT_OK;
}

void TellHowTerminalInputEnds(const CryptJob& job) {
    if (job.options.input == nullptr && ToolOsIsTerminal(TOOL_STDIN)) {
        std::fprintf(stderr, "hostcrypt: reading the data from the terminal; end it with %s\n",
                     ToolOsEndOfInputKeys());
    }
}

int OpenJobInput(CryptJob* job) {
    const ToolOptions& options = job->options;
    const ToolLock lock = options.inPlace ? TOOL_LOCK_TRY : TOOL_LOCK_NONE;
    int error = ToolOsOpenInput(options.input, options.inPlace, lock, &job->input);
    if (error == TOOL_OS_BUSY) {
        std::fprintf(stderr, "hostcrypt: %s is being rewritten by another program; waiting\n",
                     job->inName.c_str());
        error = ToolOsOpenInput(options.input, true, TOOL_LOCK_WAIT, &job->input);
    }
    if (error != 0) return ReportReadFailed(*job, error);
    if (job->input.kind == TOOL_KIND_FOLDER) {
        std::fprintf(stderr, "hostcrypt: cannot read %s: it is a folder\n", job->inName.c_str());
        return TOOL_EXIT_IO;
    }
    if (options.inPlace && job->input.kind != TOOL_KIND_REGULAR) {
        std::fprintf(stderr,
                     "hostcrypt: cannot rewrite %s in place: it is %s, and only a regular file "
                     "can be replaced; nothing was read or written (use --output)\n",
                     job->inName.c_str(), KindText(job->input.kind));
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}

int OpenJobOutput(CryptJob* job) {
    const ToolOptions& options = job->options;
    const char* path = options.inPlace ? options.input : options.output;
    const ToolInput* inPlace = options.inPlace ? &job->input : nullptr;
    int error = ToolOsOpenOutput(path, inPlace, TOOL_LOCK_TRY, &job->output);
    if (error == TOOL_OS_BUSY) {
        std::fprintf(stderr, "hostcrypt: %s is being rewritten by another program; waiting\n",
                     job->outName.c_str());
        error = ToolOsOpenOutput(path, inPlace, TOOL_LOCK_WAIT, &job->output);
    }
    if (error != 0) {
        const bool kept = job->output.existed || error == TOOL_OS_OWNER ||
                          error == TOOL_OS_READ_ONLY || error == TOOL_OS_READ_ONLY_MOUNT ||
                          error == TOOL_OS_ATTRIBUTE || error == TOOL_OS_MODE;
        std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", job->outName.c_str(),
                     ToolOsErrorText(error), kept ? "; it was left as it was" : "");
        return TOOL_EXIT_IO;
    }
    job->outputOpen = true;
    // Until the target is replaced, a file input must stay as it was measured: data another
    // program adds or changes meanwhile would be lost in the replacement.
    if (job->input.kind == TOOL_KIND_REGULAR) job->output.source = &job->input;
    const unsigned stale = job->output.staleRemoved;
    if (stale == 1) {
        std::fprintf(stderr,
                     "hostcrypt: removed a temporary file left beside %s by a run that was "
                     "killed\n",
                     job->outName.c_str());
    } else if (stale > 1) {
        std::fprintf(stderr,
                     "hostcrypt: removed %u temporary files left beside %s by runs that were "
                     "killed\n",
                     stale, job->outName.c_str());
    }
    return TOOL_EXIT_OK;
}

int CommitJobOutput(CryptJob* job) {
    const int unchanged = CheckInputUnchanged(*job);
    if (unchanged != TOOL_EXIT_OK) return unchanged;
    bool synced = true;
    const Replacement target = ReplacementOf(job->output);
    const bool replaces = target.replaces;
    job->outputOpen = false;
    const int error = ToolOsCommitOutput(&job->output, &synced);
    if (error == TOOL_OS_CHANGED) return ReportChangedWhileRead(*job, "changed", target);
    if (error != 0) return ReportWriteFailed(*job, error, target);
    if (!synced) {
        std::fprintf(stderr,
                     "hostcrypt: warning: %s was replaced, but its folder could not be synced; "
                     "the change may not survive a system crash\n",
                     job->outName.c_str());
    }
    if (replaces && ToolOsLateSignal() != 0) {
        std::fprintf(stderr,
                     "hostcrypt: a signal came after %s had been replaced; the work is done\n",
                     job->outName.c_str());
    }
    return TOOL_EXIT_OK;
}
