// The use of tool/ is not the use of tool/os/.
#pragma once

#include "tool/os/tool_os.h"
