#include "tool/cli/shown_name.h"

#include <cstdio>

#include "tool/os/tool_os.h"

std::string ShownName(const char* name) {
    std::string shown = "'";
    for (const char* at = name; *at != 0; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else if (c == '\\' && !ToolOsIsPathSeparator('\\')) {
            shown += "\\\\";
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + "'";
}
