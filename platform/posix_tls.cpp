// Thread-local slots over POSIX thread-specific keys.
#include <pthread.h>

#include "platform/platform.h"

static_assert(sizeof(pthread_key_t) <= sizeof(TlsSlot));

TlsSlot TlsSlotAlloc(TlsThreadExit atThreadExit) {
    pthread_key_t key;
    if (pthread_key_create(&key, atThreadExit) != 0) return TLS_SLOT_NONE;
    return static_cast<TlsSlot>(key);
}

void TlsSlotFree(TlsSlot slot) {
    pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void TlsSlotSet(TlsSlot slot, void* value) {
    pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

void* TlsSlotGet(TlsSlot slot) {
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}
