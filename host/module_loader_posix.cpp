/*
 * Wraps the POSIX dynamic loader for a host that loads the library at run time.
 */
#include <dlfcn.h>

#include "host/module_loader.h"

void* ModuleLoad(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        // Reading dlerror clears it, so it is read once.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load " + path;
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

void ModuleUnload(void* module) {
    dlclose(module);
}

// Without the fast-call decoration of the Windows export, the plain name.
const char* EntryPointName() {
    return "DispatchAPI";
}
