/*
 * Plays the host's side of the conversation with the loaded library. Start loads the module, lays
 * out both tables and sends the initialisation request, whose answer supplies the function table
 * that Call searches. Calls go out through Send, which notes the active host per thread; while one
 * runs, the library's service requests come back through the static callback into Serve, which
 * answers from the variables, areas and faults set beforehand. Results and errors are left in
 * fields for the caller to read, until ClearRecords or a later return replaces them.
 */
#include "host/reference_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/module_loader.h"

namespace {

// The host serving the calling thread's requests. Each thread runs its own host.
thread_local ReferenceHost* currentHost = nullptr;

// The callback receives only the block, so the host has to come from the thread's pointer. Outside
// a Send that pointer is null and the block goes back unchanged.
void HC_FASTCALL ServiceCallbackEntry(ServiceRequest* block) {
    if (currentHost != nullptr) currentHost->Serve(block);
}

// Locators carry what the host needs to find their target in their opaque bytes: a
// variable's name, or the offset and length of a record in an area.
constexpr size_t NAME_BYTES = sizeof(HostLocator::opaque) - 1;

std::string LocatorName(const HostLocator* locator) {
    const auto* opaque = reinterpret_cast<const char*>(locator->opaque);
    // The search for the terminator is bounded, so a name that fills all NAME_BYTES is still read
    // correctly.
    return std::string(opaque, strnlen(opaque, NAME_BYTES));
}

uint32_t LocatorWord(const HostLocator* locator, size_t index) {
    return LoadWord(locator->opaque + 4 * index);
}

// A locator travels in an ordinary argument slot, which works only while both records have the
// same size. Copying the bytes avoids reading one type through a pointer to the other.
HostValue AsSlot(const HostLocator& locator) {
    HostValue slot;
    static_assert(sizeof slot == sizeof locator);
    std::memcpy(&slot, &locator, sizeof slot);
    return slot;
}

}  // namespace

ServiceCallback ReferenceHostCallback() {
    return &ServiceCallbackEntry;
}

bool OpenHostLibrary(HostLibrary* library, const std::string& path, std::string* error) {
    library->module = ModuleLoad(path, error);
    if (library->module == nullptr) return false;
    library->dispatch =
        reinterpret_cast<DispatchFunction>(ModuleSymbol(library->module, EntryPointName()));
    if (library->dispatch == nullptr) {
        if (error != nullptr) *error = std::string("no entry point ") + EntryPointName();
        ModuleUnload(library->module);
        // Cleared so that a later CloseHostLibrary does not unload the module a second time.
        library->module = nullptr;
        return false;
    }
    return true;
}

void CloseHostLibrary(HostLibrary* library) {
    if (library->module != nullptr) ModuleUnload(library->module);
    library->module = nullptr;
    library->dispatch = nullptr;
}

std::string DefaultLibraryPath() {
    if (const char* path = std::getenv("HOSTCRYPT_LIBRARY")) return path;
#ifdef HOSTCRYPT_LIBRARY_PATH
    return HOSTCRYPT_LIBRARY_PATH;
#else
    return "hostcrypt";
#endif
}

std::string ToText(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool ReferenceHost::Start(const std::string& libraryPath, uint16_t handleCapacity,
                          uint16_t slotCapacity, uint16_t hint, std::string* error) {
    if (!OpenHostLibrary(&library, libraryPath, error)) return false;
    // One word per handle, plus one in front for the table's head.
    handleMemory.assign(1 + handleCapacity, 0);
    handles = reinterpret_cast<HandleTable*>(handleMemory.data());
    handles->hint = hint;
    handles->capacity = handleCapacity;
    // Adding 3 before dividing by 4 rounds up to whole words: 14 bytes need (14 + 3) / 4 = 4
    // words.
    slotMemory.assign((sizeof(SlotTable) + 4u * slotCapacity + 3) / 4, 0);
    slots = reinterpret_cast<SlotTable*>(slotMemory.data());
    slots->hint = hint;
    slots->used = 0;
    slots->capacity = slotCapacity;
    HandOverTables();
    return true;
}

void ReferenceHost::HandOverTables() {
    // Both pointers are taken again from the vectors, since resizing or replacing a vector may
    // have moved its storage.
    handles = reinterpret_cast<HandleTable*>(handleMemory.data());
    slots = reinterpret_cast<SlotTable*>(slotMemory.data());
    ApiRequest init{};
    init.code = DISPATCH_INIT;
    init.fn = AddressOf(reinterpret_cast<void*>(&ServiceCallbackEntry));
    init.arg0 = AddressOf(handles);
    init.arg1 = AddressOf(slots);
    Send(&init);
    // arg0 works both ways: it carries the handle table in, and the library's function table is
    // read from it afterwards.
    functions = PointerAt<const FunctionTable>(init.arg0);
}

void ReferenceHost::Stop() {
    // Makes a second Stop, or one after a failed Start, do nothing.
    if (library.dispatch == nullptr) return;
    // Handles are freed by requests to the library, so this has to finish before the module is
    // unloaded. The loop starts at 1 and skips entries that are already 0.
    for (uint32_t handle = 1; handles != nullptr && handle < handles->capacity; ++handle) {
        if (LoadWord(HandleEntryAddress(handles, handle)) != 0) FreeHandle(handle);
    }
    CloseHostLibrary(&library);
}

int32_t ReferenceHost::Send(ApiRequest* request) {
    // Sends can nest, as when a service hook calls the library again, perhaps for another host.
    // Restoring the previous pointer lets the outer call's remaining requests reach their own
    // host.
    ReferenceHost* previous = currentHost;
    currentHost = this;
    const int32_t answer = library.dispatch(request);
    currentHost = previous;
    return answer;
}

uint32_t ReferenceHost::Request(uint32_t code, uint32_t arg0, uint32_t arg1) {
    ApiRequest request{};
    request.code = code;
    request.arg0 = arg0;
    request.arg1 = arg1;
    Send(&request);
    // The answer comes back in the same field that carried the first argument.
    return request.arg0;
}

uint32_t ReferenceHost::AllocHandle(uint32_t size, uint16_t tag) {
    return Request(DISPATCH_ALLOC_HANDLE, size, tag);
}

unsigned char* ReferenceHost::Address(uint32_t handle) {
    return PointerAt<unsigned char>(Request(DISPATCH_HANDLE_ADDRESS, handle));
}

void ReferenceHost::FreeHandle(uint32_t handle) {
    Request(DISPATCH_FREE_HANDLE, handle);
}

HostValue ReferenceHost::Character(const std::vector<unsigned char>& bytes) {
    HostValue value{};
    value.type = TYPE_CHARACTER;
    value.length = static_cast<uint32_t>(bytes.size());
    value.handle = AllocHandle(value.length);
    // Empty input still asks for a handle of size 0, but nothing is copied into it.
    if (unsigned char* data = Address(value.handle); data != nullptr && !bytes.empty()) {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return value;
}

HostValue ReferenceHost::Character(const std::string& text) {
    return Character(std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> ReferenceHost::Bytes(const HostValue& value) {
    // A zero length gives an empty result without asking the library for an address.
    const unsigned char* data = value.length != 0 ? Address(value.handle) : nullptr;
    if (data == nullptr) return {};
    return std::vector<unsigned char>(data, data + value.length);
}

HostValue ReferenceHost::Integer(int32_t number) {
    HostValue value{};
    value.type = TYPE_INTEGER;
    value.integer = number;
    return value;
}

HostValue ReferenceHost::Number(double number) {
    HostValue value{};
    value.type = TYPE_NUMBER;
    value.number = number;
    return value;
}

HostValue ReferenceHost::Logical(bool flag) {
    HostValue value{};
    value.type = TYPE_LOGICAL;
    value.length = flag ? 1 : 0;
    return value;
}

HostValue ReferenceHost::VariableRef(const std::string& name, int16_t area) {
    HostLocator locator{};
    locator.type = TYPE_REFERENCE;
    std::memcpy(reinterpret_cast<char*>(&locator) + offsetof(HostLocator, area), &area,
                sizeof area);
    // A longer name is cut to NAME_BYTES here, while SetVariable keeps the full name as its key,
    // so names must fit to be found.
    std::memcpy(locator.opaque, name.data(), std::min(name.size(), NAME_BYTES));
    return AsSlot(locator);
}

HostValue ReferenceHost::StoredRef(int16_t area, uint32_t offset, uint32_t length) {
    HostLocator locator{};
    locator.type = TYPE_REFERENCE;
    std::memcpy(reinterpret_cast<char*>(&locator) + offsetof(HostLocator, area), &area,
                sizeof area);
    // The offset is word 0 and the length word 1, the order in which Serve reads them back through
    // LocatorWord.
    StoreWord(locator.opaque, offset);
    StoreWord(locator.opaque + 4, length);
    return AsSlot(locator);
}

void ReferenceHost::SetVariable(const std::string& name, const HostValue& value) {
    // Only the record is copied, so the variable shares its handle with the caller's value.
    // Replacing a variable does not free the old handle; it stays in the table until it is freed
    // explicitly or by Stop.
    variables[name] = value;
}

void ReferenceHost::SetCharacterVariable(const std::string& name, const std::string& text) {
    variables[name] = Character(text);
}

std::vector<unsigned char> ReferenceHost::VariableBytes(const std::string& name) {
    // An unknown name throws std::out_of_range.
    return Bytes(variables.at(name));
}

bool ReferenceHost::Call(const std::string& name, const HostValue& first, const HostValue& key) {
    if (functions == nullptr) return false;
    for (uint16_t row = 0; row < functions->count; ++row) {
        const FunctionEntry& entry = functions->rows[row];
        if (name != entry.name) continue;
        // "?" admits anything; a letter admits only a value of that type.
        const std::string types = entry.paramTypes;
        const HostValue* arguments[] = {&first, &key};
        size_t index = 0;
        // Type letters stand at even positions and the characters between them are skipped. For
        // "C,N", position 0 is checked against the first argument and position 2 against the key,
        // leaving index at 2, which must equal paramCount. The first row with the right name
        // decides; a mismatch does not move on to later rows.
        for (size_t at = 0; at < types.size(); at += 2, ++index) {
            if (index >= 2) return false;
            if (types[at] != '?' && types[at] != arguments[index]->type) return false;
        }
        if (index != entry.paramCount) return false;
        CallHandler(AddressOf(reinterpret_cast<void*>(entry.handler)), first, key);
        return true;
    }
    return false;
}

void ReferenceHost::CallHandler(uint32_t handler, const HostValue& first, const HostValue& second) {
    // No types are checked on this path, so a handler can be given arguments that Call would
    // refuse.
    ApiRequest request{};
    request.code = DISPATCH_CALL;
    request.fn = handler;
    request.params.slot[0] = first;
    request.params.slot[1] = second;
    Send(&request);
}

void ReferenceHost::ClearRecords() {
    requests.clear();
    result.reset();
    resultBytes.clear();
    errors.clear();
}

void ReferenceHost::Serve(ServiceRequest* block) {
    // Recorded before serving, because the answer overwrites w0 and the record should show what
    // was sent.
    requests.push_back({block->code, block->w0, block->w1, block->w2, block->w3, block->w5});
    // Kept now because nested calls during serving can append more requests, after which the last
    // index would no longer be this one.
    const size_t index = requests.size() - 1;
    // Formed for every code, but read through only in the cases where w0 really is a locator's
    // address.
    auto* locator = PointerAt<const HostLocator>(block->w0);

    switch (block->code) {
        case SERVICE_RETURN_VALUE: {
            // Copied, because the value may lie in a stack frame of the library that is gone after
            // the request.
            result = *PointerAt<const HostValue>(block->w0);
            resultBytes.clear();
            if (captureResultBytes &&
                (result->type == TYPE_CHARACTER || result->type == TYPE_TEXT)) {
                // This sends a handle request back into the library while it is still waiting for
                // this answer.
                resultBytes = Bytes(*result);
            }
            break;
        }
        case SERVICE_RAISE_ERROR:
        case SERVICE_RAISE_ERROR2:
            errors.push_back(static_cast<int32_t>(block->w0));
            break;  // the code stays in the block: the library abandons the call
        case SERVICE_AREA_STREAM:
            // The area number doubles as the stream number, and 0 means there is no such area.
            // Area -1 arrives as 0xFFFFFFFF, is narrowed to -1 for the lookup and keeps its full
            // word as the stream.
            block->w0 = areas.count(static_cast<int16_t>(block->w0)) != 0 ? block->w0 : 0;
            streamPositions[block->w0] = 0;
            break;
        case SERVICE_REF_OFFSET:
            block->w0 = faults.refOffset ? static_cast<uint32_t>(*faults.refOffset)
                                         : LocatorWord(locator, 0);
            break;
        case SERVICE_REF_LENGTH:
            block->w0 = faults.refLength ? *faults.refLength : LocatorWord(locator, 1);
            break;
        case SERVICE_SEEK_STREAM:
            // The position is taken as absolute from the start; the whence word in w2 is ignored.
            streamPositions[block->w0] = block->w1;
            break;
        case SERVICE_READ_STREAM: {
            const uint32_t stream = block->w0;
            const auto area = areas.find(static_cast<int16_t>(stream));
            uint32_t count = 0;
            if (area != areas.end()) {
                const std::vector<unsigned char>& bytes = area->second.bytes;
                const uint32_t position = streamPositions[stream];
                const uint32_t available =
                    position < bytes.size() ? static_cast<uint32_t>(bytes.size()) - position : 0;
                // Reading 5 bytes at position 8 of a 10-byte area finds 2 available, so count is
                // 2. With readShortBy at 1 it drops to 1 and the stream moves to 9. The
                // subtraction stops at 0 instead of wrapping.
                count = std::min(block->w2, available);
                count = count > faults.readShortBy ? count - faults.readShortBy : 0;
                if (count != 0) {
                    std::memcpy(PointerAt<void>(block->w1), bytes.data() + position, count);
                }
                streamPositions[stream] = position + count;
            }
            block->w0 = count;
            break;
        }
        case SERVICE_LOAD_VARIABLE: {
            const auto variable = variables.find(LocatorName(locator));
            // A set fault wins even when the variable exists. Here and for an unknown name, the
            // caller's value is left unwritten.
            if (faults.loadResult) {
                block->w0 = static_cast<uint32_t>(*faults.loadResult);
            } else if (variable == variables.end()) {
                block->w0 = static_cast<uint32_t>(-1);
            } else {
                *PointerAt<HostValue>(block->w1) = variable->second;
                block->w0 = 0;
            }
            break;
        }
        case SERVICE_STORE_VARIABLE:
            if (faults.storeResult) {
                block->w0 = static_cast<uint32_t>(*faults.storeResult);
            } else {
                // Stores the record with its handle, not the bytes behind it, so the handle must
                // stay allocated for as long as the variable is read.
                variables[LocatorName(locator)] = *PointerAt<const HostValue>(block->w1);
                block->w0 = 0;
            }
            break;
        default:
            break;  // the frame's other services: recorded, answered with w0 as sent
    }

    // The hook runs before the rewrite, so it sees the code as served and cannot undo the
    // rewritten one. With the default rewriteCode, the library then abandons a call whose request
    // was in fact answered.
    if (onService) onService(*this, *block);
    if (faults.rewriteAfter && *faults.rewriteAfter == index) block->code = faults.rewriteCode;
}
