/*
 * Turns typed calls into request blocks on the stack and passes them to the calling thread's host.
 * A wrapper picks the service code and packs its arguments into 32-bit words, Send builds the
 * block, and CallService hands it to the callback found in the thread's context. The host answers
 * by overwriting the block, so the result is read only after the callback has returned.
 */
#include "frame/abandon.h"
#include "frame/services.h"
#include "frame/thread_context.h"

void CallService(ServiceRequest* block) {
    const ServiceCallback callback = CurrentThreadContext().callback;
    // This must not return, or the next line would call through a null pointer.
    if (callback == nullptr) AbandonCall();
    callback(block);
    // The host has reported an error through this request; the function call ends here.
    if (block->code == SERVICE_RAISE_ERROR || block->code == SERVICE_RAISE_ERROR2) AbandonCall();
}

namespace {

uint32_t Send(uint32_t code, uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0,
              uint32_t w5 = 0) {
    // The code sits between w3 and w5 in the block, so the initialiser order differs from the
    // parameter order. Words a service does not use go out as 0.
    ServiceRequest block{w0, w1, w2, w3, code, w5};
    CallService(&block);
    // If the host leaves w0 alone, the caller gets back the word it sent.
    return block.w0;
}

}  // namespace

uint32_t ReturnValue(const HostValue* value) {
    // Only the address is sent, so the value must live until the request returns.
    return Send(SERVICE_RETURN_VALUE, AddressOf(value));
}

void RaiseError(int32_t number) {
    Send(SERVICE_RAISE_ERROR, static_cast<uint32_t>(number));
    AbandonCall();  // even if the host did not leave the error code in the block
}

uint32_t AreaStream(int32_t area) {
    return Send(SERVICE_AREA_STREAM, static_cast<uint32_t>(area));
}

int32_t RefOffset(const HostLocator* locator) {
    // The answer is read as signed: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(Send(SERVICE_REF_OFFSET, AddressOf(locator)));
}

uint32_t RefLength(const HostLocator* locator) {
    return Send(SERVICE_REF_LENGTH, AddressOf(locator));
}

uint32_t SeekStream(uint32_t stream, uint32_t position, uint32_t whence) {
    return Send(SERVICE_SEEK_STREAM, stream, position, whence);
}

uint32_t ReadStream(uint32_t stream, void* address, uint32_t length, uint32_t count) {
    return Send(SERVICE_READ_STREAM, stream, AddressOf(address), length, count);
}

int32_t LoadVariable(const HostLocator* locator, HostValue* value) {
    // The host writes the loaded value straight through the second address; the returned number
    // only tells how the load went.
    return static_cast<int32_t>(Send(SERVICE_LOAD_VARIABLE, AddressOf(locator), AddressOf(value)));
}

int32_t StoreVariable(const HostLocator* locator, const HostValue* value) {
    return static_cast<int32_t>(Send(SERVICE_STORE_VARIABLE, AddressOf(locator), AddressOf(value)));
}

void RaiseError2(uint32_t x) {
    Send(SERVICE_RAISE_ERROR2, x);
    AbandonCall();
}

uint32_t Service85(uint32_t a, uint32_t b) {
    return Send(SERVICE_85, a, b);
}
uint32_t Service10(uint32_t a) {
    return Send(SERVICE_10, a);
}
uint32_t Service120(uint32_t a) {
    return Send(SERVICE_120, a);
}
uint32_t Service27(uint32_t a, uint32_t b, uint32_t c) {
    return Send(SERVICE_27, a, b, c);
}
uint32_t Service31(uint32_t a, uint32_t b, uint32_t c) {
    return Send(SERVICE_31, a, b, c);
}
uint32_t Service32(uint32_t a, uint32_t b) {
    return Send(SERVICE_32, a, b);
}

uint32_t Service35(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    // The host reads the fifth argument where it lies, through w5, during the request.
    return Send(SERVICE_35, a, b, c, d, AddressOf(&e));
}

uint32_t Service36(uint32_t a, uint32_t b) {
    return Send(SERVICE_36, a, b);
}
uint32_t Service37(uint32_t a, uint32_t b) {
    return Send(SERVICE_37, a, b);
}
