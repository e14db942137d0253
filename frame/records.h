// The records that cross the boundary between the host and the library. They are a wire
// format: the host reads and writes these exact bytes, so every offset the host relies on is
// pinned by a static_assert below. Addresses are 32-bit flat addresses in the host process.
//
// Fields of packed records may sit at any alignment (a parameter slot starts 2 bytes into its
// block); the compiler accesses named members of a packed record safely. Fields that the
// format itself declares unaligned (a locator's area, the slot table's entries) are read and
// written with memcpy through the helpers at the end of this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/calling_convention.h"

#if !(defined(__i386__) || defined(_M_IX86))
#error \
    "hostcrypt: the host records carry 32-bit addresses, so the library builds for 32-bit x86 only (presets linux-x86 and windows-x86)."
#endif

static_assert(sizeof(void*) == 4, "the host records hold 32-bit addresses");

struct ParamBlock;
struct ServiceRequest;

// Every function the host or the library calls through an address takes its first 4-byte
// argument in ECX, so that one host drives the Windows and the Linux build alike.
using ServiceCallback = void(HC_FASTCALL*)(ServiceRequest* block);
using Handler = void(HC_FASTCALL*)(ParamBlock* params);
using PairFunction = void(HC_FASTCALL*)(uint32_t arg0, uint32_t arg1);
using ValueFunction = uint32_t(HC_FASTCALL*)(uint32_t arg0, ParamBlock* params);

// Codes the host sends in ApiRequest.code.
enum DispatchCode : uint32_t {
    DISPATCH_INIT = 0,
    DISPATCH_CALL = 1,
    DISPATCH_ALLOC_HANDLE = 2,
    DISPATCH_FREE_HANDLE = 4,
    DISPATCH_HANDLE_ADDRESS = 6,
    DISPATCH_CALL_PAIR = 10,
    DISPATCH_CALL_VALUE = 11,
    DISPATCH_FUNCTION_TABLE = 14,
    DISPATCH_ADD_SLOT = 16,
    DISPATCH_REMOVE_SLOT = 17,
    DISPATCH_GET_SLOT = 18,
    DISPATCH_LAST = 18,
};

// Codes the library sends in ServiceRequest.code.
enum ServiceCode : uint32_t {
    SERVICE_10 = 10,
    SERVICE_RETURN_VALUE = 11,
    SERVICE_AREA_STREAM = 23,
    SERVICE_REF_OFFSET = 25,
    SERVICE_REF_LENGTH = 26,
    SERVICE_27 = 27,
    SERVICE_STORE_VARIABLE = 29,
    SERVICE_LOAD_VARIABLE = 30,
    SERVICE_31 = 31,
    SERVICE_32 = 32,
    SERVICE_READ_STREAM = 33,
    SERVICE_SEEK_STREAM = 34,
    SERVICE_35 = 35,
    SERVICE_36 = 36,
    SERVICE_37 = 37,
    SERVICE_RAISE_ERROR = 83,
    SERVICE_RAISE_ERROR2 = 84,
    SERVICE_85 = 85,
    SERVICE_120 = 120,
};

// Type letters of HostValue.type and HostLocator.type.
constexpr char TYPE_CHARACTER = 'C';
constexpr char TYPE_REFERENCE = 'R';
constexpr char TYPE_INTEGER = 'I';
constexpr char TYPE_NUMBER = 'N';
constexpr char TYPE_WIDE = 'Y';
constexpr char TYPE_LOGICAL = 'L';
constexpr char TYPE_TEXT = 'H';

#pragma pack(push, 1)

struct HostValue {
    char type;
    uint8_t reserved1;
    int16_t width;
    uint32_t length;
    int32_t integer;
    double number;
    int64_t wide;
    uint32_t handle;
    uint32_t reserved32;
};

struct HostLocator {
    char type;
    int16_t area;  // unaligned: read it with LocatorArea()
    uint8_t opaque[33];
};

// A host may pass more slots than this; the library's own functions take two.
struct ParamBlock {
    uint16_t header;
    HostValue slot[2];
};

struct ApiRequest {
    uint32_t arg0;
    uint32_t arg1;
    uint8_t reserved8[12];
    uint32_t code;
    uint32_t fn;
    uint8_t reserved28[8];
    ParamBlock params;
};

struct ServiceRequest {
    uint32_t w0;
    uint32_t w1;
    uint32_t w2;
    uint32_t w3;
    uint32_t code;
    uint32_t w5;
};

struct FunctionEntry {
    const char* name;
    Handler handler;
    uint16_t paramCount;
    const char* paramTypes;
};

struct FunctionTable {
    uint32_t link;
    uint16_t count;
    const FunctionEntry* rows;
};

// The host's tables: a fixed header followed by `capacity` 32-bit entries (see the entry
// helpers below). Entry 0 exists but is never a valid index.
struct HandleTable {
    uint16_t hint;
    uint16_t capacity;
};

struct SlotTable {
    uint16_t hint;
    uint16_t used;
    uint16_t capacity;
};

#pragma pack(pop)

static_assert(sizeof(HostValue) == 36);
static_assert(offsetof(HostValue, type) == 0);
static_assert(offsetof(HostValue, width) == 2);
static_assert(offsetof(HostValue, length) == 4);
static_assert(offsetof(HostValue, integer) == 8);
static_assert(offsetof(HostValue, number) == 12);
static_assert(offsetof(HostValue, wide) == 20);
static_assert(offsetof(HostValue, handle) == 28);

static_assert(sizeof(HostLocator) == 36);
static_assert(offsetof(HostLocator, area) == 1);

static_assert(offsetof(ParamBlock, slot) == 2);
static_assert(offsetof(ParamBlock, slot) + sizeof(HostValue) == 38, "slot 2 starts at 38");

static_assert(offsetof(ApiRequest, arg0) == 0);
static_assert(offsetof(ApiRequest, arg1) == 4);
static_assert(offsetof(ApiRequest, code) == 20);
static_assert(offsetof(ApiRequest, fn) == 24);
static_assert(offsetof(ApiRequest, params) == 36);

static_assert(sizeof(ServiceRequest) == 24);
static_assert(offsetof(ServiceRequest, w0) == 0);
static_assert(offsetof(ServiceRequest, w3) == 12);
static_assert(offsetof(ServiceRequest, code) == 16);
static_assert(offsetof(ServiceRequest, w5) == 20);

static_assert(sizeof(FunctionEntry) == 14);
static_assert(offsetof(FunctionEntry, handler) == 4);
static_assert(offsetof(FunctionEntry, paramCount) == 8);
static_assert(offsetof(FunctionEntry, paramTypes) == 10);

static_assert(sizeof(FunctionTable) == 10);
static_assert(offsetof(FunctionTable, count) == 4);
static_assert(offsetof(FunctionTable, rows) == 6);

static_assert(sizeof(HandleTable) == 4, "handle entries start at 4");
static_assert(offsetof(HandleTable, capacity) == 2);
static_assert(sizeof(SlotTable) == 6, "slot entries start at 6");
static_assert(offsetof(SlotTable, used) == 2);
static_assert(offsetof(SlotTable, capacity) == 4);

// A 32-bit flat address as the records carry it, and back.
inline uint32_t AddressOf(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T>
inline T* PointerAt(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uint32_t LoadWord(const void* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void StoreWord(void* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

inline int16_t LocatorArea(const HostLocator* locator) {
    int16_t area;
    std::memcpy(&area, reinterpret_cast<const char*>(locator) + offsetof(HostLocator, area),
                sizeof area);
    return area;
}

inline unsigned char* HandleEntryAddress(HandleTable* table, uint32_t index) {
    return reinterpret_cast<unsigned char*>(table) + sizeof(HandleTable) + 4 * index;
}

inline unsigned char* SlotEntryAddress(SlotTable* table, uint32_t index) {
    return reinterpret_cast<unsigned char*>(table) + sizeof(SlotTable) + 4 * index;
}
