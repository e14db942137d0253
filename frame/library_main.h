// The load and unload notification, reached from each platform's own entry (DllMain, or the
// shared object's static constructor and destructor).
#pragma once

#include <cstdint>

// Reasons as the Windows loader numbers them.
enum LoadReason : uint32_t {
    LOAD_PROCESS_DETACH = 0,
    LOAD_PROCESS_ATTACH = 1,
    LOAD_THREAD_ATTACH = 2,
    LOAD_THREAD_DETACH = 3,
};

int LibraryMain(void* instance, uint32_t reason, void* reserved);

// The module instance remembered at load.
void* LibraryInstance();
