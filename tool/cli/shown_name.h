// A file name as messages show it: quoted, with control characters escaped, so that a name
// cannot drive the terminal that shows the message.
#pragma once

#include <string>

// "'name'", each byte below 0x20 and 0x7f as \xNN and a backslash as \\, unless the system
// separates folders with it (Windows), where it shows as it is.
std::string ShownName(const char* name);
