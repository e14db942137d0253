// The tool's exit statuses: scripts tell the kinds of failure apart by these.
#pragma once

constexpr int TOOL_EXIT_OK = 0;
// calibrate: the findings are printed, but they settle no profile or constants file to write
constexpr int TOOL_EXIT_UNSETTLED = 1;
constexpr int TOOL_EXIT_USAGE = 2;    // bad options, no usable key, binary data for a terminal
constexpr int TOOL_EXIT_IO = 3;       // reading, writing or replacing a file failed
constexpr int TOOL_EXIT_REFUSED = 4;  // the input cannot be transformed safely or is not valid
