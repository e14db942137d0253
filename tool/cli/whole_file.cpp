#include "tool/cli/whole_file.h"

#include <cerrno>
#include <string>

#include "tool/os/tool_os.h"

int ReadWholeFile(const char* path, size_t limit, std::string* text, bool* tooLarge) {
    text->clear();
    *tooLarge = false;
    ToolInput input;
    int error = ToolOsOpenInput(path, false, TOOL_LOCK_NONE, &input);
    if (error == 0 && input.kind == TOOL_KIND_FOLDER) error = EISDIR;
    char buffer[4096];
    while (error == 0) {
        size_t got = 0;
        error = ToolOsRead(&input, buffer, sizeof buffer, &got);
        if (error != 0 || got == 0) break;
        if (text->size() + got > limit) {
            *tooLarge = true;
            break;
        }
        text->append(buffer, got);
    }
    if (input.handle >= 0) ToolOsCloseInput(&input);
    return error;
}
