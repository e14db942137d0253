// The library's only export. The host hands over a request record; the answer goes back into
// the same record, and the result is always 0.
#include "frame/abandon.h"
#include "frame/function_table.h"
#include "frame/handle_table.h"
#include "frame/records.h"
#include "frame/slot_table.h"
#include "frame/thread_context.h"

extern "C" HC_EXPORT int32_t HC_FASTCALL DispatchAPI(ApiRequest* request);

void AbandonCall() {
    throw AbandonedCall{};
}

namespace {

template <typename Function>
Function FunctionAt(uint32_t address) {
    return reinterpret_cast<Function>(static_cast<uintptr_t>(address));
}

void Dispatch(ApiRequest* r) {
    switch (r->code) {
        case DISPATCH_INIT:
            SetThreadContext({FunctionAt<ServiceCallback>(r->fn), PointerAt<HandleTable>(r->arg0),
                              PointerAt<SlotTable>(r->arg1)});
            r->arg0 = AddressOf(&libraryFunctions);
            break;
        case DISPATCH_CALL:
            if (r->fn != 0) FunctionAt<Handler>(r->fn)(&r->params);
            break;
        case DISPATCH_ALLOC_HANDLE:
            r->arg0 = AllocTaggedHandle(r->arg0, static_cast<uint16_t>(r->arg1 & 0xFFFFu));
            break;
        case DISPATCH_FREE_HANDLE:
            FreeHandle(r->arg0);
            break;
        case DISPATCH_HANDLE_ADDRESS:
            r->arg0 = AddressOf(HandleAddress(r->arg0));
            break;
        case DISPATCH_CALL_PAIR:
            if (r->fn != 0) FunctionAt<PairFunction>(r->fn)(r->arg0, r->arg1);
            break;
        case DISPATCH_CALL_VALUE:
            if (r->fn != 0) r->arg0 = FunctionAt<ValueFunction>(r->fn)(r->arg0, &r->params);
            break;
        case DISPATCH_FUNCTION_TABLE:
            r->arg0 = AddressOf(&libraryFunctions);
            break;
        case DISPATCH_ADD_SLOT:
            r->arg0 = AddSlot(r->arg0);
            break;
        case DISPATCH_REMOVE_SLOT:
            RemoveSlot(r->arg0);
            break;
        case DISPATCH_GET_SLOT:
            r->arg0 = GetSlot(r->arg0);
            break;
        default:  // codes without an action, and every code above DISPATCH_LAST
            break;
    }
}

}  // namespace

int32_t HC_FASTCALL DispatchAPI(ApiRequest* request) {
    // This call's escape point (see frame/abandon.h). Nothing but the result leaves here: an
    // exception reaching the host's frames would take the host down.
    try {
        Dispatch(request);
    } catch (const AbandonedCall&) {
    } catch (...) {
    }
    return 0;
}
