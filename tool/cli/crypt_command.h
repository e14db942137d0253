// `hostcrypt encrypt` and `hostcrypt decrypt`: read, check, transform, write.
#pragma once

#include "tool/cli/tool_options.h"

// Returns the exit status; messages go to standard error.
int RunCrypt(const ToolOptions& options);
