#include "frame/thread_context.h"

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace {

// A thread's context lives in one record of the library's, named by the platform's thread
// value, so that finding it costs one read. Records are listed so that unloading frees those
// of threads that are still running; a thread that ends frees its own (POSIX: the thread
// value's exit hook; Windows: the loader's thread-detach notification).
struct ContextRecord {
    ThreadContext context;  // first: the thread value points at it and at the record alike
    ContextRecord* previous;
    ContextRecord* next;
};

bool reserved = false;
ContextRecord* records = nullptr;

// Guards the list. Taken only when a thread starts or ends its use of the library and at
// unload, for a few instructions: a spin lock serves, and needs nothing from the threads
// runtime (which some Windows toolchains build without std::mutex).
std::atomic_flag recordsBusy = ATOMIC_FLAG_INIT;

struct RecordsLock {
    RecordsLock() {
        while (recordsBusy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RecordsLock() { recordsBusy.clear(std::memory_order_release); }
    RecordsLock(const RecordsLock&) = delete;
    RecordsLock& operator=(const RecordsLock&) = delete;
};

ContextRecord* RecordOf(void* value) {
    return reinterpret_cast<ContextRecord*>(static_cast<ThreadContext*>(value));
}

void Unlink(ContextRecord* record) {
    if (record->previous != nullptr) record->previous->next = record->next;
    if (record->next != nullptr) record->next->previous = record->previous;
    if (records == record) records = record->next;
}

void FreeRecord(void* value) {
    ContextRecord* record = RecordOf(value);
    {
        const RecordsLock lock;
        Unlink(record);
    }
    delete record;
}

}  // namespace

bool ReserveThreadContext() {
    reserved = ThreadValueReserve(FreeRecord);
    return reserved;
}

void ReleaseThreadContext() {
    if (reserved) ThreadValueRelease();
    reserved = false;
    const RecordsLock lock;
    while (records != nullptr) {
        ContextRecord* next = records->next;
        delete records;
        records = next;
    }
}

void ForgetThreadContext() {
    if (!reserved) return;
    void* value = ThreadValueGet();
    if (value == nullptr) return;
    ThreadValueSet(nullptr);
    FreeRecord(value);
}

void SetThreadContext(const ThreadContext& context) {
    if (!reserved) return;
    if (void* value = ThreadValueGet()) {
        RecordOf(value)->context = context;
        return;
    }
    // Without a record the thread keeps no context, and its calls find no host.
    auto* record = new (std::nothrow) ContextRecord{context, nullptr, nullptr};
    if (record == nullptr) return;
    {
        const RecordsLock lock;
        record->next = records;
        if (records != nullptr) records->previous = record;
        records = record;
    }
    ThreadValueSet(&record->context);
}
