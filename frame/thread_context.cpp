#include "frame/thread_context.h"

#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

// A thread's context lives in one record of the library's, named by one thread-local slot, so
// that finding it costs one read. Records are listed so that unloading frees those of threads
// that are still running; a thread that ends frees its own (POSIX: the slot's exit hook;
// Windows: the loader's thread-detach notification).
struct ContextRecord {
    ThreadContext context;
    ContextRecord* previous;
    ContextRecord* next;
};

TlsSlot contextSlot = TLS_SLOT_NONE;
std::mutex recordsMutex;
ContextRecord* records = nullptr;

void Unlink(ContextRecord* record) {
    if (record->previous != nullptr) record->previous->next = record->next;
    if (record->next != nullptr) record->next->previous = record->previous;
    if (records == record) records = record->next;
}

void FreeRecord(void* value) {
    auto* record = static_cast<ContextRecord*>(value);
    {
        std::lock_guard<std::mutex> guard(recordsMutex);
        Unlink(record);
    }
    delete record;
}

ContextRecord* CurrentRecord() {
    return contextSlot == TLS_SLOT_NONE ? nullptr
                                        : static_cast<ContextRecord*>(TlsSlotGet(contextSlot));
}

}  // namespace

bool ReserveThreadContext() {
    contextSlot = TlsSlotAlloc(FreeRecord);
    return contextSlot != TLS_SLOT_NONE;
}

void ReleaseThreadContext() {
    if (contextSlot != TLS_SLOT_NONE) TlsSlotFree(contextSlot);
    contextSlot = TLS_SLOT_NONE;
    std::lock_guard<std::mutex> guard(recordsMutex);
    while (records != nullptr) {
        ContextRecord* next = records->next;
        delete records;
        records = next;
    }
}

void ForgetThreadContext() {
    ContextRecord* record = CurrentRecord();
    if (record == nullptr) return;
    TlsSlotSet(contextSlot, nullptr);
    FreeRecord(record);
}

ThreadContext CurrentThreadContext() {
    const ContextRecord* record = CurrentRecord();
    return record != nullptr ? record->context : ThreadContext{nullptr, nullptr, nullptr};
}

void SetThreadContext(const ThreadContext& context) {
    if (contextSlot == TLS_SLOT_NONE) return;
    if (ContextRecord* record = CurrentRecord()) {
        record->context = context;
        return;
    }
    // Without a record the thread keeps no context, and its calls find no host.
    auto* record = new (std::nothrow) ContextRecord{context, nullptr, nullptr};
    if (record == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(recordsMutex);
        record->next = records;
        if (records != nullptr) records->previous = record;
        records = record;
    }
    TlsSlotSet(contextSlot, record);
}
