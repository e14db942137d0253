#include "frame/thread_context.h"

#include "platform/platform.h"

namespace {

enum ContextSlot { SLOT_CALLBACK, SLOT_HANDLES, SLOT_SLOTS, SLOT_COUNT };

TlsSlot contextSlots[SLOT_COUNT] = {TLS_SLOT_NONE, TLS_SLOT_NONE, TLS_SLOT_NONE};

void* Get(ContextSlot which) {
    const TlsSlot slot = contextSlots[which];
    return slot == TLS_SLOT_NONE ? nullptr : TlsSlotGet(slot);
}

void Set(ContextSlot which, void* value) {
    const TlsSlot slot = contextSlots[which];
    if (slot != TLS_SLOT_NONE) TlsSlotSet(slot, value);
}

}  // namespace

bool ReserveThreadContext() {
    for (TlsSlot& slot : contextSlots) slot = TlsSlotAlloc();
    for (TlsSlot slot : contextSlots) {
        if (slot == TLS_SLOT_NONE) return false;
    }
    return true;
}

void ReleaseThreadContext() {
    for (TlsSlot& slot : contextSlots) {
        if (slot != TLS_SLOT_NONE) TlsSlotFree(slot);
        slot = TLS_SLOT_NONE;
    }
}

ThreadContext CurrentThreadContext() {
    return {reinterpret_cast<ServiceCallback>(Get(SLOT_CALLBACK)),
            static_cast<HandleTable*>(Get(SLOT_HANDLES)), static_cast<SlotTable*>(Get(SLOT_SLOTS))};
}

void SetThreadContext(const ThreadContext& context) {
    Set(SLOT_CALLBACK, reinterpret_cast<void*>(context.callback));
    Set(SLOT_HANDLES, context.handles);
    Set(SLOT_SLOTS, context.slots);
}
