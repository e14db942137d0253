// hostcrypt: the library's keyed transform as a command-line program.
#include <cstdio>
#include <string>

#include "tool/cli/calibrate_command.h"
#include "tool/cli/crypt_command.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/tool_options.h"
#include "tool/os/tool_os.h"
#include "transform/keystream/keystream.h"

// Two installations exchange data correctly only when all three constants agree; `version`
// shows them so that this can be checked.
static int PrintVersion() {
    std::printf("hostcrypt %s\nWEIGHT_FLOOR=%ld\nSEED_DIVISOR=%ld\nSTREAM_MODULUS=%ld\n",
                HOSTCRYPT_VERSION_TEXT, static_cast<long>(WEIGHT_FLOOR),
                static_cast<long>(SEED_DIVISOR), static_cast<long>(STREAM_MODULUS));
    return TOOL_EXIT_OK;
}

static int FinishStandardOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "hostcrypt: cannot write standard output\n");
        return TOOL_EXIT_IO;
    }
    return status;
}

int main(int argc, char** argv) {
    ToolOsStartup();
    ToolOsArguments(&argc, &argv);
    if (argc >= 2 && std::string(argv[1]) == "calibrate") {
        return FinishStandardOutput(RunCalibrate(argc, argv));
    }
    ToolOptions options;
    std::string error;
    if (!ParseToolOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "hostcrypt: %s\nTry 'hostcrypt help' for more information.\n",
                     error.c_str());
        return TOOL_EXIT_USAGE;
    }
    switch (options.command) {
        case COMMAND_HELP:
            std::fputs(ToolHelpText(), stdout);
            return FinishStandardOutput(TOOL_EXIT_OK);
        case COMMAND_VERSION:
            return FinishStandardOutput(PrintVersion());
        case COMMAND_CRYPT:
            return RunCrypt(options);
    }
    return TOOL_EXIT_USAGE;
}
