// The thread value: a static thread-local variable, and a POSIX key for its exit hook.
#include <pthread.h>

#include "platform/platform.h"

__thread void* platformThreadValue __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

pthread_key_t exitKey;
bool reserved = false;
TlsThreadExit exitHook = nullptr;

// A destructor that runs later in the same thread's exit must not find the value just freed.
void AtThreadExit(void* value) {
    platformThreadValue = nullptr;
    if (exitHook != nullptr) exitHook(value);
}

}  // namespace

bool ThreadValueReserve(TlsThreadExit atThreadExit) {
    exitHook = atThreadExit;
    reserved = pthread_key_create(&exitKey, AtThreadExit) == 0;
    return reserved;
}

void ThreadValueRelease() {
    if (reserved) pthread_key_delete(exitKey);
    reserved = false;
    platformThreadValue = nullptr;
}

void ThreadValueSet(void* value) {
    if (!reserved) return;
    platformThreadValue = value;
    pthread_setspecific(exitKey, value);
}
