// The compiler runtime's thread-local variables, kept by the library itself.
//
// MinGW has no native thread-local storage: the compiler turns each thread-local variable
// (among them the C++ runtime's exception state, which every abandoned call touches) into a
// call to __emutls_get_address. The runtime's own version takes one TLS index on first use and
// never gives it back, and a process has only about a thousand: a host that loads and unloads
// the DLL that many times over would find the next throw without a handler, and end. Defined
// here, the same two entry points are taken instead of the runtime's, with an index that the
// library reserves when it is loaded and frees, with every thread's variables, when it is
// unloaded.
#define WIN32_LEAN_AND_MEAN
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The record the compiler emits for each thread-local variable: its size and alignment, where
// it lives (0 until the first use gives it a number), and its initial bytes (null for zeros).
struct EmulatedVariable {
    uintptr_t size;
    uintptr_t align;
    uintptr_t number;
    const void* initial;
};

// One thread's variables, by number - 1; every thread's are linked, so that unloading frees
// those of threads still running.
struct ThreadVariables {
    ThreadVariables* next;
    ThreadVariables* previous;
    uintptr_t capacity;
    void** addresses;
};

DWORD variablesIndex = TLS_OUT_OF_INDEXES;
SRWLOCK variablesLock = SRWLOCK_INIT;
uintptr_t variablesNumbered = 0;
ThreadVariables* everyThread = nullptr;

void FreeThreadVariables(ThreadVariables* thread) {
    for (uintptr_t i = 0; i < thread->capacity; ++i) {
        if (thread->addresses[i] != nullptr) _aligned_free(thread->addresses[i]);
    }
    std::free(static_cast<void*>(thread->addresses));
    std::free(thread);
}

// Under the lock. The runtime has no way to report a failure here: a variable without storage
// ends the process, as the runtime's own version would.
DWORD VariablesIndexLocked() {
    if (variablesIndex == TLS_OUT_OF_INDEXES) variablesIndex = TlsAlloc();
    if (variablesIndex == TLS_OUT_OF_INDEXES) std::abort();
    return variablesIndex;
}

uintptr_t NumberOf(EmulatedVariable* variable) {
    uintptr_t number = __atomic_load_n(&variable->number, __ATOMIC_ACQUIRE);
    if (number != 0) return number;
    AcquireSRWLockExclusive(&variablesLock);
    VariablesIndexLocked();
    number = variable->number;
    if (number == 0) {
        number = ++variablesNumbered;
        __atomic_store_n(&variable->number, number, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&variablesLock);
    return number;
}

ThreadVariables* ThisThreadsVariables(uintptr_t number) {
    auto* thread = static_cast<ThreadVariables*>(TlsGetValue(variablesIndex));
    if (thread != nullptr && number <= thread->capacity) return thread;
    AcquireSRWLockExclusive(&variablesLock);
    if (thread == nullptr) {
        thread = static_cast<ThreadVariables*>(std::calloc(1, sizeof(ThreadVariables)));
        if (thread == nullptr) std::abort();
        thread->next = everyThread;
        if (everyThread != nullptr) everyThread->previous = thread;
        everyThread = thread;
        TlsSetValue(variablesIndex, thread);
    }
    // Room for every variable numbered so far, and a few more, so that growing is rare.
    const uintptr_t capacity = variablesNumbered + 8;
    auto** grown = static_cast<void**>(
        std::realloc(static_cast<void*>(thread->addresses), capacity * sizeof(void*)));
    if (grown == nullptr) std::abort();
    std::memset(static_cast<void*>(grown + thread->capacity), 0,
                (capacity - thread->capacity) * sizeof(void*));
    thread->addresses = grown;
    thread->capacity = capacity;
    ReleaseSRWLockExclusive(&variablesLock);
    return thread;
}

}  // namespace

extern "C" void* __emutls_get_address(EmulatedVariable* variable) {
    const uintptr_t number = NumberOf(variable);
    ThreadVariables* thread = ThisThreadsVariables(number);
    void*& address = thread->addresses[number - 1];
    if (address == nullptr) {
        const uintptr_t align = variable->align > sizeof(void*) ? variable->align : sizeof(void*);
        address = _aligned_malloc(variable->size, align);
        if (address == nullptr) std::abort();
        if (variable->initial != nullptr) {
            std::memcpy(address, variable->initial, variable->size);
        } else {
            std::memset(address, 0, variable->size);
        }
    }
    return address;
}

// A variable defined in more than one object: the largest size and alignment win.
extern "C" void __emutls_register_common(EmulatedVariable* variable, uintptr_t size,
                                         uintptr_t align, const void* initial) {
    if (variable->size < size) {
        variable->size = size;
        variable->initial = nullptr;
    }
    if (variable->align < align) variable->align = align;
    if (initial != nullptr && size == variable->size) variable->initial = initial;
}

bool RuntimeThreadLocalsReserve() {
    AcquireSRWLockExclusive(&variablesLock);
    if (variablesIndex == TLS_OUT_OF_INDEXES) variablesIndex = TlsAlloc();
    const bool reserved = variablesIndex != TLS_OUT_OF_INDEXES;
    ReleaseSRWLockExclusive(&variablesLock);
    return reserved;
}

void RuntimeThreadLocalsThreadExit() {
    AcquireSRWLockExclusive(&variablesLock);
    if (variablesIndex != TLS_OUT_OF_INDEXES) {
        auto* thread = static_cast<ThreadVariables*>(TlsGetValue(variablesIndex));
        if (thread != nullptr) {
            if (thread->previous != nullptr) thread->previous->next = thread->next;
            if (thread->next != nullptr) thread->next->previous = thread->previous;
            if (everyThread == thread) everyThread = thread->next;
            TlsSetValue(variablesIndex, nullptr);
            FreeThreadVariables(thread);
        }
    }
    ReleaseSRWLockExclusive(&variablesLock);
}

void RuntimeThreadLocalsRelease() {
    AcquireSRWLockExclusive(&variablesLock);
    while (everyThread != nullptr) {
        ThreadVariables* thread = everyThread;
        everyThread = thread->next;
        FreeThreadVariables(thread);
    }
    if (variablesIndex != TLS_OUT_OF_INDEXES) TlsFree(variablesIndex);
    variablesIndex = TLS_OUT_OF_INDEXES;
    ReleaseSRWLockExclusive(&variablesLock);
}
