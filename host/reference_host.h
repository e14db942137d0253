// Our own host: it loads the library as the real host does, owns a handle table and a slot
// table, calls functions by name and serves the library's service requests. Tests, the demo
// and the fuzzer drive the library through it. It can also be told to misbehave in every way
// a host may (failing loads and stores, short reads, impossible sizes, rewritten codes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/records.h"

using DispatchFunction = int32_t(HC_FASTCALL*)(ApiRequest* request);

// The library as the host sees it: a module and its one export.
struct HostLibrary {
    void* module = nullptr;
    DispatchFunction dispatch = nullptr;
};

// The service callback every ReferenceHost hands over in its initialisation request.
ServiceCallback ReferenceHostCallback();

bool OpenHostLibrary(HostLibrary* library, const std::string& path, std::string* error);
void CloseHostLibrary(HostLibrary* library);

// Where to find the library built beside the tests (the HOSTCRYPT_LIBRARY environment
// variable overrides it).
std::string DefaultLibraryPath();

// One service block as the host received it.
struct ServiceRecord {
    uint32_t code;
    uint32_t w0, w1, w2, w3, w5;
};

// Ways to make the host's answers fail, one field per failure.
struct HostFaults {
    std::optional<int32_t> loadResult;           // LoadVariable answers this negative number
    std::optional<int32_t> storeResult;          // StoreVariable answers this negative number
    std::optional<int32_t> refOffset;            // RefOffset answers this instead of the position
    std::optional<uint32_t> refLength;           // RefLength answers this instead of the length
    uint32_t readShortBy = 0;                    // ReadStream delivers this many bytes fewer
    std::optional<size_t> rewriteAfter;          // after the request with this index (0-based) ...
    uint32_t rewriteCode = SERVICE_RAISE_ERROR;  // ... the block's code is turned into this
};

// A run of stored data in a numbered area: the host's streams read these bytes.
struct StoredArea {
    std::vector<unsigned char> bytes;
};

struct ReferenceHost {
    HostLibrary library;
    const FunctionTable* functions = nullptr;

    std::vector<uint32_t> handleMemory;
    std::vector<uint32_t> slotMemory;
    HandleTable* handles = nullptr;
    SlotTable* slots = nullptr;

    std::vector<ServiceRecord> requests;
    std::optional<HostValue> result;         // the last value returned by a function
    std::vector<unsigned char> resultBytes;  // its data bytes, for "C" and "H" values
    std::vector<int32_t> errors;             // error numbers reported with codes 83 and 84

    std::map<std::string, HostValue> variables;
    std::map<int16_t, StoredArea> areas;
    std::map<uint32_t, uint32_t> streamPositions;

    HostFaults faults;
    // Off: a returned value's bytes are not copied into resultBytes (a host that fuzzes the
    // library hands it values whose length it cannot vouch for).
    bool captureResultBytes = true;
    // Called for every request after the host has served it; may call into the library again.
    std::function<void(ReferenceHost&, ServiceRequest&)> onService;

    // Allocates the tables and sends the initialisation request on the calling thread.
    // Returns false when the library cannot be loaded.
    bool Start(const std::string& libraryPath, uint16_t handleCapacity = 256,
               uint16_t slotCapacity = 64, uint16_t hint = 1, std::string* error = nullptr);
    void Stop();  // frees what is left in the handle table and unloads the library
    // Points the library at the tables in handleMemory and slotMemory, as the host does after
    // it has moved them: sends the initialisation request again on the calling thread.
    void HandOverTables();

    // Sends one request record; installs this host as the thread's host for its duration.
    int32_t Send(ApiRequest* request);
    uint32_t Request(uint32_t code, uint32_t arg0 = 0, uint32_t arg1 = 0);

    // The handle table, through the library as the real host does it.
    uint32_t AllocHandle(uint32_t size, uint16_t tag = 1);
    unsigned char* Address(uint32_t handle);
    void FreeHandle(uint32_t handle);

    // Arguments.
    HostValue Character(const std::vector<unsigned char>& bytes);
    HostValue Character(const std::string& text);
    std::vector<unsigned char> Bytes(const HostValue& value);
    static HostValue Integer(int32_t value);
    static HostValue Number(double value);
    static HostValue Logical(bool value);
    static HostValue VariableRef(const std::string& name, int16_t area = 0);
    static HostValue StoredRef(int16_t area, uint32_t offset, uint32_t length);

    void SetVariable(const std::string& name, const HostValue& value);
    void SetCharacterVariable(const std::string& name, const std::string& text);
    std::vector<unsigned char> VariableBytes(const std::string& name);

    // Calls a function by name after matching the arguments against its parameter types.
    // Returns false (and calls nothing) when the name is unknown or the arguments do not match.
    bool Call(const std::string& name, const HostValue& first, const HostValue& key);
    // Calls a handler address directly with a parameter block of two slots.
    void CallHandler(uint32_t handler, const HostValue& first, const HostValue& second);

    // Forget what earlier calls left: requests, result, errors.
    void ClearRecords();

    void Serve(ServiceRequest* block);
};

std::string ToText(const std::vector<unsigned char>& bytes);
