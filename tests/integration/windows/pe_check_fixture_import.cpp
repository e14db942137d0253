// The fixture's import of hostcrypt.dll, in a file of its own: the imported entry point has
// the same C name as the fixture's undecorated export.
#include <cstdint>

#include "frame/records.h"

extern "C" __declspec(dllimport) int32_t HC_FASTCALL DispatchAPI(ApiRequest* request);

int32_t CallLibrary(ApiRequest* request) {
    return DispatchAPI(request);
}
