// Loading the library as a Windows host does: LoadLibrary, then GetProcAddress by the
// exported name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/module_loader.h"

void* ModuleLoad(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr && error != nullptr) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ModuleUnload(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

// The fast-call decoration of a function with one 4-byte argument, as the export table holds it.
const char* EntryPointName() {
    return "@DispatchAPI@4";
}
