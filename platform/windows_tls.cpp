// Thread-local slots: the system's own TLS indexes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

static_assert(TLS_OUT_OF_INDEXES == TLS_SLOT_NONE);

TlsSlot TlsSlotAlloc(TlsThreadExit /*atThreadExit: DLL_THREAD_DETACH instead*/) {
    return static_cast<TlsSlot>(TlsAlloc());
}

void TlsSlotFree(TlsSlot slot) {
    TlsFree(slot);
}

void TlsSlotSet(TlsSlot slot, void* value) {
    TlsSetValue(slot, value);
}

void* TlsSlotGet(TlsSlot slot) {
    return TlsGetValue(slot);
}
