// The thread value: one of the system's own TLS indexes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace {

DWORD valueIndex = TLS_OUT_OF_INDEXES;

}  // namespace

bool ThreadValueReserve(TlsThreadExit /*atThreadExit: DLL_THREAD_DETACH instead*/) {
    valueIndex = TlsAlloc();
    return valueIndex != TLS_OUT_OF_INDEXES;
}

void ThreadValueRelease() {
    if (valueIndex != TLS_OUT_OF_INDEXES) TlsFree(valueIndex);
    valueIndex = TLS_OUT_OF_INDEXES;
}

void ThreadValueSet(void* value) {
    if (valueIndex != TLS_OUT_OF_INDEXES) TlsSetValue(valueIndex, value);
}

void* ThreadValueGet() {
    return valueIndex != TLS_OUT_OF_INDEXES ? TlsGetValue(valueIndex) : nullptr;
}
