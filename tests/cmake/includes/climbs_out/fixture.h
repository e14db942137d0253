// A path that starts in a folder the layer uses and climbs out of it.
#pragma once

#include "transform/../tool/os/tool_os.h"
