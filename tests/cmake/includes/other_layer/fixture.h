// A layer that includes a header of one it does not use.
#pragma once

#include "tool/os/tool_os.h"
#include "transform/keystream/keystream.h"
