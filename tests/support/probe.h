// A test-only function, built into a second copy of the library beside ENCRYPT and DECRYPT,
// that drives one frame operation per call: the service wrappers the product never uses,
// and table operations that have no dispatch code. The host passes a ProbeArgs record as the
// first argument's bytes; the second slot is handed to wrappers that take a value or a
// locator. After the operation the probe sends Service85(PROBE_MARK, answer), so the host sees
// both the answer and whether the statement after the operation was reached.
#pragma once

#include <cstdint>

enum ProbeOp : uint32_t {
    PROBE_RETURN_VALUE = 1,  // ReturnValue(&slot 2)
    PROBE_RAISE_ERROR,
    PROBE_AREA_STREAM,
    PROBE_REF_OFFSET,  // locator: slot 2
    PROBE_REF_LENGTH,
    PROBE_SEEK_STREAM,
    PROBE_READ_STREAM,  // w1 is an address of the host's
    PROBE_LOAD_VARIABLE,
    PROBE_STORE_VARIABLE,  // value: slot 2 of the probe's own copy
    PROBE_RAISE_ERROR2,
    PROBE_SERVICE_85,
    PROBE_SERVICE_10,
    PROBE_SERVICE_120,
    PROBE_SERVICE_27,
    PROBE_SERVICE_31,
    PROBE_SERVICE_32,
    PROBE_SERVICE_35,
    PROBE_SERVICE_36,
    PROBE_SERVICE_37,
    PROBE_RETURN_INTEGER,
    PROBE_RETURN_NUMBER,
    PROBE_RETURN_WIDE,
    PROBE_RETURN_LOGICAL,
    PROBE_RETURN_STRING,
    PROBE_LOCK_COUNT,     // answer: the lock count of handle w0
    PROBE_HANDLE_SIZE,    // answer: HandleSize(w0)
    PROBE_RESIZE_HANDLE,  // answer: ResizeHandle(w0, w1)
    PROBE_ROOM_FOR,       // answer: HandleRoomFor(w0)
    PROBE_LOCK_HANDLE,    // LockHandle(w0)
    PROBE_UNLOCK_HANDLE,  // UnlockHandle(w0)
    // answer: HandleRoomFor(the largest free block that the platform reports now, plus w0 as
    // a signed number): the room check against a size known to the byte.
    PROBE_ROOM_BESIDE_LARGEST,
};

constexpr uint32_t PROBE_MARK = 0x4B52414Du;  // "MARK"

#pragma pack(push, 1)
struct ProbeArgs {
    uint32_t op;
    uint32_t w[5];
    double number;
    char text[64];
};
#pragma pack(pop)
