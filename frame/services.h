// Requests from the library to the host, one thin wrapper per service code. Each builds a
// fresh ServiceRequest in its own frame, sends it through CallService and returns the host's
// answer in w0. A request after which the host's block holds code 83 or 84 (an error has been
// reported) abandons the current function call; so does any request on a thread without a
// service callback.
#pragma once

#include <cstdint>

#include "frame/records.h"

void CallService(ServiceRequest* block);

// The services ENCRYPT and DECRYPT use.
uint32_t ReturnValue(const HostValue* value);
[[noreturn]] void RaiseError(int32_t number);
uint32_t AreaStream(int32_t area);
int32_t RefOffset(const HostLocator* locator);
uint32_t RefLength(const HostLocator* locator);
uint32_t SeekStream(uint32_t stream, uint32_t position, uint32_t whence);
uint32_t ReadStream(uint32_t stream, void* address, uint32_t length, uint32_t count);
int32_t LoadVariable(const HostLocator* locator, HostValue* value);
int32_t StoreVariable(const HostLocator* locator, const HostValue* value);

// The rest of the family; their meaning is the host's.
[[noreturn]] void RaiseError2(uint32_t x);
uint32_t Service85(uint32_t a, uint32_t b);
uint32_t Service10(uint32_t a);
uint32_t Service120(uint32_t a);
uint32_t Service27(uint32_t a, uint32_t b, uint32_t c);
uint32_t Service31(uint32_t a, uint32_t b, uint32_t c);
uint32_t Service32(uint32_t a, uint32_t b);
uint32_t Service35(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
uint32_t Service36(uint32_t a, uint32_t b);
uint32_t Service37(uint32_t a, uint32_t b);

// Results of each type, delivered with ReturnValue.
uint32_t ReturnInteger(int32_t value, int16_t width);
uint32_t ReturnNumber(int16_t width, uint32_t second, double number);
uint32_t ReturnWide(int16_t width, int64_t value);
uint32_t ReturnLogical(int32_t flag);
// 0, and nothing delivered, when no handle can be had for the text.
uint32_t ReturnString(const char* text);
