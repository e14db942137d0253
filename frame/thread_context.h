// What the host handed over on the calling thread: its service callback and its two tables.
// Empty (all null) until the thread's initialisation request.
#pragma once

#include "frame/records.h"

struct ThreadContext {
    ServiceCallback callback;
    HandleTable* handles;
    SlotTable* slots;
};

bool ReserveThreadContext();  // false when the platform has no thread-local slot left
void ReleaseThreadContext();  // at unload: every thread's context goes
void ForgetThreadContext();   // the calling thread's context goes (the thread is ending)

ThreadContext CurrentThreadContext();
void SetThreadContext(const ThreadContext& context);
