// The load and unload notification, reached from each platform's own entry (DllMain, or the
// shared object's static constructor).
#include "frame/library_main.h"

#include "frame/thread_context.h"
#include "platform/platform.h"

namespace {

void* moduleInstance = nullptr;
bool firstAttach = true;

}  // namespace

int LibraryMain(void* instance, uint32_t reason, void* /*reserved*/) {
    switch (reason) {
        case LOAD_PROCESS_ATTACH:
            if (firstAttach) {
                firstAttach = false;
                // Refused here, a load fails cleanly; a TLS index missing at the first
                // abandoned call would end the host.
                if (!ReserveThreadContext() || !RuntimeThreadLocalsReserve()) {
                    ReleaseThreadContext();
                    RuntimeThreadLocalsRelease();
                    return 0;
                }
            }
            moduleInstance = instance;
            return 1;
        case LOAD_PROCESS_DETACH:
            ReleaseThreadContext();
            BlockStoreRelease();
            RuntimeThreadLocalsRelease();
            return 1;
        case LOAD_THREAD_DETACH:
            ForgetThreadContext();
            RuntimeThreadLocalsThreadExit();
            return 1;
        default:
            return 1;
    }
}

void* LibraryInstance() {
    return moduleInstance;
}
