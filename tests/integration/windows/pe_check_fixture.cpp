// Breaks both rules that the export and import checks enforce: the entry point is exported
// without its fast-call decoration, a second name is exported beside it, and the library
// imports hostcrypt.dll, which no Windows machine ships (see pe_check_fixture_import.cpp).
#include <cstdint>

#include "frame/records.h"

int32_t CallLibrary(ApiRequest* request);

// cdecl: exported under the plain name, which a host looking for "@DispatchAPI@4" never finds.
extern "C" __declspec(dllexport) int32_t __cdecl DispatchAPI(ApiRequest* request) {
    return CallLibrary(request);
}

extern "C" __declspec(dllexport) int32_t __cdecl Forward(ApiRequest* request) {
    return CallLibrary(request);
}
