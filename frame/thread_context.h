// What the host handed over on the calling thread: its service callback and its two tables.
// Empty (all null) until the thread's initialisation request.
#pragma once

#include "frame/records.h"
#include "platform/platform.h"

struct ThreadContext {
    ServiceCallback callback;
    HandleTable* handles;
    SlotTable* slots;
};

bool ReserveThreadContext();  // false when the platform has no thread-local slot left
void ReleaseThreadContext();  // at unload: every thread's context goes
void ForgetThreadContext();   // the calling thread's context goes (the thread is ending)

// One read of the thread value: on the path of every call.
inline ThreadContext CurrentThreadContext() {
    const auto* context = static_cast<const ThreadContext*>(ThreadValueGet());
    return context != nullptr ? *context : ThreadContext{nullptr, nullptr, nullptr};
}
void SetThreadContext(const ThreadContext& context);
