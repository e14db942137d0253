#include <cstring>
#include <iterator>

#include "frame/function_table.h"
#include "frame/handle_table.h"
#include "frame/services.h"
#include "platform/platform.h"
#include "tests/support/probe.h"
#include "transform/crypt_functions.h"

namespace {

uint32_t Run(const ProbeArgs& a, ParamBlock* params) {
    HostValue* second = &params->slot[1];
    const auto* locator = reinterpret_cast<const HostLocator*>(second);
    switch (a.op) {
        case PROBE_RETURN_VALUE:
            return ReturnValue(second);
        case PROBE_RAISE_ERROR:
            RaiseError(static_cast<int32_t>(a.w[0]));
        case PROBE_AREA_STREAM:
            return AreaStream(static_cast<int32_t>(a.w[0]));
        case PROBE_REF_OFFSET:
            return static_cast<uint32_t>(RefOffset(locator));
        case PROBE_REF_LENGTH:
            return RefLength(locator);
        case PROBE_SEEK_STREAM:
            return SeekStream(a.w[0], a.w[1], a.w[2]);
        case PROBE_READ_STREAM:
            return ReadStream(a.w[0], PointerAt<void>(a.w[1]), a.w[2], a.w[3]);
        case PROBE_LOAD_VARIABLE: {
            HostValue value{};
            return static_cast<uint32_t>(LoadVariable(locator, &value));
        }
        case PROBE_STORE_VARIABLE:
            return static_cast<uint32_t>(StoreVariable(locator, second));
        case PROBE_RAISE_ERROR2:
            RaiseError2(a.w[0]);
        case PROBE_SERVICE_85:
            return Service85(a.w[0], a.w[1]);
        case PROBE_SERVICE_10:
            return Service10(a.w[0]);
        case PROBE_SERVICE_120:
            return Service120(a.w[0]);
        case PROBE_SERVICE_27:
            return Service27(a.w[0], a.w[1], a.w[2]);
        case PROBE_SERVICE_31:
            return Service31(a.w[0], a.w[1], a.w[2]);
        case PROBE_SERVICE_32:
            return Service32(a.w[0], a.w[1]);
        case PROBE_SERVICE_35:
            return Service35(a.w[0], a.w[1], a.w[2], a.w[3], a.w[4]);
        case PROBE_SERVICE_36:
            return Service36(a.w[0], a.w[1]);
        case PROBE_SERVICE_37:
            return Service37(a.w[0], a.w[1]);
        case PROBE_RETURN_INTEGER:
            return ReturnInteger(static_cast<int32_t>(a.w[0]), static_cast<int16_t>(a.w[1]));
        case PROBE_RETURN_NUMBER:
            return ReturnNumber(static_cast<int16_t>(a.w[0]), a.w[1], a.number);
        case PROBE_RETURN_WIDE:
            return ReturnWide(static_cast<int16_t>(a.w[0]),
                              static_cast<int64_t>((uint64_t{a.w[2]} << 32) | a.w[1]));
        case PROBE_RETURN_LOGICAL:
            return ReturnLogical(static_cast<int32_t>(a.w[0]));
        case PROBE_RETURN_STRING:
            return ReturnString(a.text);
        case PROBE_LOCK_COUNT:
            return HandleLockCount(a.w[0]);
        case PROBE_HANDLE_SIZE:
            return HandleSize(a.w[0]);
        case PROBE_RESIZE_HANDLE:
            return ResizeHandle(a.w[0], a.w[1]);
        case PROBE_ROOM_FOR:
            return HandleRoomFor(a.w[0]);
        case PROBE_LOCK_HANDLE:
            LockHandle(a.w[0]);
            return 0;
        case PROBE_UNLOCK_HANDLE:
            UnlockHandle(a.w[0]);
            return 0;
        case PROBE_ROOM_BESIDE_LARGEST:
            // Nothing is allocated between the two looks at the free memory.
            return HandleRoomFor(BlockCompact(0) + a.w[0]);
        default:
            return 0;
    }
}

void HC_FASTCALL Probe(ParamBlock* params) {
    // Stays all zero when the first argument has no address or is shorter than the 96-byte record.
    // Op 0 matches no case, so Run returns 0 and the mark is still sent.
    ProbeArgs args{};
    const HostValue& first = params->slot[0];
    if (const unsigned char* data = HandleAddress(first.handle);
        data != nullptr && first.length >= sizeof args) {
        // Working from a copy keeps the arguments intact even if the operation resizes or changes
        // the block they came from.
        std::memcpy(&args, data, sizeof args);
    }
    const uint32_t answer = Run(args, params);
    Service85(PROBE_MARK, answer);
}

// The product's rows first, so the probe library serves ENCRYPT and DECRYPT exactly as the
// product does, then the probe's own.
constexpr FunctionEntry ROWS[] = {
    CRYPT_FUNCTION_ROWS[0],
    CRYPT_FUNCTION_ROWS[1],
    {"PROBE", Probe, 2, "C,?"},
};
// The product rows are copied by index, so a third one would otherwise be left out of this table
// unnoticed.
static_assert(std::size(CRYPT_FUNCTION_ROWS) == 2, "the probe's table lists every product row");

}  // namespace

const FunctionTable libraryFunctions = {0, static_cast<uint16_t>(std::size(ROWS)), ROWS};
