// Load and unload notification for the shared object: a static object's constructor and
// destructor run when the loader maps and unmaps the image, as DllMain's attach and detach do.
#include <dlfcn.h>

#include "frame/library_main.h"

namespace {

void* ModuleBase() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ModuleBase), &info) == 0) return nullptr;
    return info.dli_fbase;
}

struct LoadNotification {
    LoadNotification() { LibraryMain(ModuleBase(), LOAD_PROCESS_ATTACH, nullptr); }
    ~LoadNotification() { LibraryMain(ModuleBase(), LOAD_PROCESS_DETACH, nullptr); }
};

const LoadNotification loadNotification;

}  // namespace
