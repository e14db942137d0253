#include "tests/support/machine_limits.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

std::string SingleThreadOnlyReason() {
    const char* reason = std::getenv("HOSTCRYPT_SINGLE_THREAD_ONLY");
    return reason != nullptr ? reason : "";
}

std::string NoFreeRoomReason(uint32_t bytes) {
#ifdef _WIN32
    // Windows reports its largest free block; Wine reports none at all.
    const SIZE_T largest = GlobalCompact(bytes);
    if (largest <= bytes) {
        return "GlobalCompact reports no free block of more than " + std::to_string(bytes) +
               " bytes here (it reported " + std::to_string(largest) + ")";
    }
#else
    static_cast<void>(bytes);  // the POSIX block store always has room
#endif
    return "";
}
