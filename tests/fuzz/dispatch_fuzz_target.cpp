// A fuzz target at the library's entry point. One input is a script for a misbehaving host:
// the tables it starts with, the blocks, variables and stored areas it holds, the requests it
// sends to DispatchAPI (any code, any arguments, handlers from the function table, parameter
// blocks of any type letter, length and handle) and how it answers each service request:
// honestly, with lying numbers, with a rewritten code, with nested requests (up to MAX_DEPTH
// deep), by freeing or replacing a block the library holds, by rewriting the request record
// or its parameters, by moving its tables and freeing the old memory, by rewriting a table's
// capacity, by letting a second thread use the library, or by leaving the callback with
// longjmp. After every request the host checks that the library wrote only where the request
// allowed it to:
//   - DispatchAPI returned 0;
//   - guard bytes around the tables, the request record and the parameter blocks are intact;
//   - the request record changed only in arg0, and only for codes that answer there;
//   - the tables are consistent: capacity as the host left it, hint between 1 and capacity,
//     `used` equal to the occupied slots, and only the entries the requests named changed;
//   - every block the requests did not name kept its tag and its bytes, stored areas are
//     unchanged, and a character result never claims more bytes than its block holds;
//   - a call with honest arguments, answered honestly up to its result, delivers exactly the
//     bytes of the reference transform (checked as the result arrives, at any depth), and so
//     do the vector paths the library does not choose on this processor.
// A result naming a block that the host itself freed or replaced during the call is the
// host's doing: the library writes nothing after the host's last answer, and no check made
// before the result could stop a host that frees the block while it receives it.
// Lengths the host answers stay affordable: at most one run of more than 64 KiB per input,
// and anything beyond 2 MiB becomes a size the library refuses before it allocates.
// A broken invariant aborts the process, which any driver (libFuzzer or the seeded driver)
// reports as a failing input. With FUZZ_TRACE set in the environment, every request, service
// request and answer is printed, for reading a failing input.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/reference_host.h"
#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/reference.h"

// Requests sent to DispatchAPI so far, nested ones included: the driver reports them.
uint64_t dispatchFuzzRequests = 0;
// Calls whose transformed bytes were compared with the reference transform.
uint64_t dispatchFuzzExactCalls = 0;
// Inputs that unloaded and loaded the library again.
uint64_t dispatchFuzzReloads = 0;

namespace {

[[noreturn]] void Fail(const char* what, uint32_t detail = 0) {
    std::fprintf(stderr, "dispatch_fuzz: invariant broken: %s (0x%08x)\n", what, detail);
    std::abort();
}

void Check(bool holds, const char* what, uint32_t detail = 0) {
    if (!holds) Fail(what, detail);
}

// Wine under qemu runs one thread only: the second-thread answer is left out there.
bool SingleThreadOnly() {
    static const bool single = std::getenv("HOSTCRYPT_SINGLE_THREAD_ONLY") != nullptr;
    return single;
}

// The input, read front to back; past its end every read yields 0, so any prefix is an input.
struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Pick(uint32_t n) { return Byte() % n; }
    uint16_t Half() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Word() { return Half() | (static_cast<uint32_t>(Half()) << 16); }
    // Numbers at the edges where a count, a size or a sign goes wrong.
    uint32_t Edgy() {
        static const uint32_t EDGES[] = {
            0,          1,          2,          3,          0x7F,       0x80,       0xFF,
            0x100,      0x3FF,      0x400,      0x401,      0x7FFF,     0x8000,     0xFFFF,
            0x10000,    0x10001,    0x100000,   0x100001,   0x1FFFFF,   0x7FFFFFFF, 0x80000000,
            0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFF4A, 0xFFFFFED2};
        const uint32_t choice = Pick(sizeof EDGES / sizeof EDGES[0] + 2);
        if (choice < sizeof EDGES / sizeof EDGES[0]) return EDGES[choice];
        return choice == sizeof EDGES / sizeof EDGES[0] ? Byte() : Word();
    }
};

// Host memory with guard bytes on both sides.
constexpr size_t GUARD = 32;

struct Guarded {
    std::vector<unsigned char> memory;
    size_t length = 0;

    void Reset(size_t bytes) {
        length = bytes;
        memory.assign(GUARD + bytes + GUARD, 0);
        for (size_t i = 0; i < GUARD; ++i) {
            memory[i] = static_cast<unsigned char>(0xA5 ^ i);
            memory[GUARD + bytes + i] = static_cast<unsigned char>(0x5A ^ i);
        }
    }
    unsigned char* Data() { return memory.data() + GUARD; }
    void CheckGuards(const char* what) const {
        for (size_t i = 0; i < GUARD; ++i) {
            Check(memory[i] == static_cast<unsigned char>(0xA5 ^ i), what,
                  static_cast<uint32_t>(i));
            Check(memory[GUARD + length + i] == static_cast<unsigned char>(0x5A ^ i), what,
                  static_cast<uint32_t>(i));
        }
    }
};

// A block the host knows: where its tag lies and how many of its bytes it watches.
struct Watched {
    uint32_t entry;  // the table's entry word when it was seen
    unsigned char* start;
    uint32_t size;      // the bytes watched: all of the block, or the first of a result's
    bool whole = true;  // false: the block may be larger (known only from a result)
    uint64_t serial = NextSerial();  // tells a block from a later one under the same handle

    static uint64_t NextSerial() {
        static uint64_t last = 0;
        return ++last;
    }
};

// Entries past the capacity that the table's memory still holds, so that a host may raise
// the capacity during a call without the library running off its memory.
constexpr uint32_t SPARE_ENTRIES = 8;

struct TableSet {
    Guarded handleMemory;
    Guarded slotMemory;
    HandleTable* handles = nullptr;
    SlotTable* slots = nullptr;
    uint32_t handleRoom = 0;  // entries the memory holds
    uint32_t slotRoom = 0;
    std::map<uint32_t, Watched> blocks;

    void Reset(uint16_t handleCapacity, uint16_t slotCapacity) {
        handleRoom = handleCapacity + SPARE_ENTRIES;
        slotRoom = slotCapacity + SPARE_ENTRIES;
        handleMemory.Reset(sizeof(HandleTable) + 4u * handleRoom);
        slotMemory.Reset(sizeof(SlotTable) + 4u * slotRoom);
        handles = reinterpret_cast<HandleTable*>(handleMemory.Data());
        slots = reinterpret_cast<SlotTable*>(slotMemory.Data());
        handles->hint = 1;
        handles->capacity = handleCapacity;
        slots->hint = 1;
        slots->used = 0;
        slots->capacity = slotCapacity;
        blocks.clear();
    }
    // Copies both tables to new memory and frees the old.
    void Move() {
        for (Guarded* memory : {&handleMemory, &slotMemory}) {
            Guarded fresh;
            fresh.Reset(memory->length);
            std::memcpy(fresh.Data(), memory->Data(), memory->length);
            std::swap(memory->memory, fresh.memory);
        }
        handles = reinterpret_cast<HandleTable*>(handleMemory.Data());
        slots = reinterpret_cast<SlotTable*>(slotMemory.Data());
    }
    uint32_t HandleEntry(uint32_t i) { return LoadWord(HandleEntryAddress(handles, i)); }
    uint32_t SlotEntry(uint32_t i) { return LoadWord(SlotEntryAddress(slots, i)); }
};

// What one top-level request (with what it sent from inside) may change.
struct Allowance {
    std::set<uint32_t> writable;  // handles whose data a request named as writable
    std::set<uint32_t> freed;     // handles a request asked to free, or the host freed itself
    std::set<uint32_t> removed;   // slots a request asked to remove
    bool mayAllocate = false;
    bool mayAddSlot = false;
    bool tampered = false;  // the host lied, rewrote a code or sent requests from inside
    bool switched = false;  // an initialisation request handed over other tables
    bool resized = false;   // the host rewrote a table's capacity
};

constexpr int MAX_DEPTH = 6;
constexpr int MAX_ROUNDS = 8;  // top-level requests per input: short inputs, many of them
constexpr uint32_t WATCH_LIMIT = 1u << 16;        // bytes of a block that are compared
constexpr uint32_t SMALL_LENGTH = 1u << 16;       // lengths answered without counting
constexpr uint32_t LARGE_LENGTH = 1u << 21;       // the most answered, once per input
constexpr uint32_t REFUSED_LENGTH = 0xFFFFFFFEu;  // size + 2 wraps: refused before allocating

const char* const NAMES[] = {"v0", "v1", "v2", "v3", "unknown"};

// What an honest call must deliver, checked when its result arrives.
struct Expectation {
    bool active = false;
    bool disturbed = false;  // the host answered a request of this call other than honestly
    bool seen = false;
    std::vector<unsigned char> plain;  // the argument's bytes as the call received them
    std::vector<unsigned char> bytes;  // what the reference transform makes of them
    std::string key;
};

// Where one request in progress lives, for a host that rewrites it during a service.
struct Level {
    ApiRequest* request = nullptr;
    std::vector<unsigned char>* copy = nullptr;  // the record as the host last wrote it
    size_t recordBytes = 0;
    unsigned char* params = nullptr;  // a separate parameter block, if the request has one
    size_t paramBytes = 0;
    jmp_buf escape;  // where a host leaving the callback by longjmp resumes
};

struct Fuzz {
    Script& in;
    ReferenceHost host;
    TableSet sets[2];
    int current = 0;  // the table set the library was last given, -1 for none
    bool callbackSet = true;
    std::map<int16_t, std::vector<unsigned char>> areasBefore;
    Guarded requestMemory[MAX_DEPTH + 1];
    Guarded paramMemory[MAX_DEPTH + 1];
    Expectation expectations[MAX_DEPTH + 1];
    Level levels[MAX_DEPTH + 1];
    Allowance allow;
    int depth = 0;
    bool hookActive = false;
    bool largeAnswered = false;
    bool resizedEver = false;  // a capacity was rewritten: hints may lie past it from then on
    bool trace = std::getenv("FUZZ_TRACE") != nullptr;

    explicit Fuzz(Script& script) : in(script) {}

    uint32_t Handler() {
        return AddressOf(reinterpret_cast<void*>(host.functions->rows[in.Pick(2)].handler));
    }

    // A length the host may answer: cheap, or at most once per input up to LARGE_LENGTH;
    // beyond that a size that the library refuses without allocating.
    uint32_t Affordable(uint32_t length) {
        if (length <= SMALL_LENGTH) return length;
        if (length <= LARGE_LENGTH && !largeAnswered) {
            largeAnswered = true;
            return length;
        }
        return length >= REFUSED_LENGTH ? length : REFUSED_LENGTH;
    }

    void Init(int which, bool withCallback) {
        ApiRequest init{};
        init.code = DISPATCH_INIT;
        init.fn = withCallback ? AddressOf(reinterpret_cast<void*>(ReferenceHostCallback())) : 0;
        init.arg0 = which >= 0 ? AddressOf(sets[which].handles) : 0;
        init.arg1 = which >= 0 ? AddressOf(sets[which].slots) : 0;
        Check(host.Send(&init) == 0, "DispatchAPI returned non-zero on init");
        Check(init.arg0 == AddressOf(host.functions), "init answered another table", init.arg0);
        current = which;
        callbackSet = withCallback;
    }

    TableSet& Tables() { return sets[current >= 0 ? current : 0]; }

    // A block the host watches that is still the one it saw: not freed by any request of this
    // round, and its entry unchanged.
    const Watched* Live(TableSet& set, uint32_t handle) {
        const auto found = set.blocks.find(handle);
        if (found == set.blocks.end() || allow.freed.count(handle) != 0) return nullptr;
        if (handle >= set.handles->capacity || set.HandleEntry(handle) != found->second.entry)
            return nullptr;
        return &found->second;
    }

    // A handle as a careless host might pass one: valid, free, 0, the capacity, or far off.
    uint32_t AnyHandle() {
        TableSet& set = Tables();
        switch (in.Pick(6)) {
            case 0:
            case 1:
                if (!set.blocks.empty()) {
                    auto it = set.blocks.begin();
                    std::advance(it, in.Pick(static_cast<uint32_t>(set.blocks.size())));
                    return it->first;
                }
                return 1;
            case 2:
                return in.Pick(set.handles->capacity + 2u);
            case 3:
                return set.handles->capacity;
            case 4:
                return 0x10000u + in.Pick(4);
            default:
                return in.Edgy();
        }
    }

    // A character value: honest, too long for its block, or without a block.
    HostValue AnyCharacter(bool* honest) {
        HostValue value{};
        value.type = TYPE_CHARACTER;
        TableSet& set = Tables();
        const uint32_t kind = in.Pick(8);
        *honest = false;
        if (kind < 6 && !set.blocks.empty()) {
            auto it = set.blocks.begin();
            std::advance(it, in.Pick(static_cast<uint32_t>(set.blocks.size())));
            value.handle = it->first;
            const uint32_t size = it->second.size;
            if (kind < 5) {
                value.length = in.Pick(2) == 0 ? size : in.Pick(size + 1);
                *honest = true;
            } else {
                value.length = size + 1 + in.Pick(4);
            }
        } else if (kind == 6) {
            value.length = 0;
            value.handle = in.Edgy();
            *honest = true;
        } else {
            value.length = in.Edgy();
            value.handle = AnyHandle();
        }
        return value;
    }

    // Slot 1 of a call: any type letter and contents, references with areas of every sign.
    HostValue AnyArgument(bool* honest) {
        *honest = false;
        switch (in.Pick(8)) {
            case 0:
            case 1:
            case 2:
                return AnyCharacter(honest);
            case 3:
            case 4: {
                const int16_t area = in.Pick(3) == 0
                                         ? static_cast<int16_t>(in.Half())
                                         : static_cast<int16_t>(-static_cast<int>(in.Pick(3)));
                const std::string name = NAMES[in.Pick(5)];
                *honest = area <= 0;
                return ReferenceHost::VariableRef(name, area);
            }
            case 5: {
                int16_t area = static_cast<int16_t>(1 + in.Pick(3));
                if (in.Pick(4) == 0) area = static_cast<int16_t>(in.Half());
                const auto found = host.areas.find(area);
                const uint32_t size = found != host.areas.end()
                                          ? static_cast<uint32_t>(found->second.bytes.size())
                                          : 0;
                if (in.Pick(3) != 0) {
                    const uint32_t offset = in.Pick(size + 1);
                    *honest = area > 0;
                    return ReferenceHost::StoredRef(area, offset, in.Pick(size - offset + 1));
                }
                return ReferenceHost::StoredRef(area, in.Edgy(), in.Edgy());
            }
            default: {
                HostValue value{};
                unsigned char* raw = reinterpret_cast<unsigned char*>(&value);
                for (size_t i = 0; i < sizeof value; ++i) raw[i] = in.Byte();
                const char letters[] = {'I', 'N', 'Y', 'L', 'H', 'R', 'C', 0};
                const uint32_t which = in.Pick(9);
                value.type = which < 8 ? letters[which] : static_cast<char>(in.Byte());
                return value;
            }
        }
    }

    // Names the blocks that a call with this argument may write.
    void AllowWrites(const HostValue& argument) {
        if (argument.type == TYPE_CHARACTER) allow.writable.insert(argument.handle);
        if (argument.type == TYPE_REFERENCE) {
            // A variable's block, or a new block for stored data.
            for (const auto& variable : host.variables)
                allow.writable.insert(variable.second.handle);
            allow.mayAllocate = true;
        }
    }

    // Fills a parameter block of `slots` slots. Returns true when the call is one an honest
    // host makes with honest-looking values (whether they are is decided at the call).
    bool FillParams(ParamBlock* params, uint32_t slots) {
        bool honestArgument = false;
        bool honestKey = false;
        HostValue first = AnyArgument(&honestArgument);
        HostValue key{};
        if (in.Pick(8) != 0) {
            key = AnyCharacter(&honestKey);
        } else {
            unsigned char* raw = reinterpret_cast<unsigned char*>(&key);
            for (size_t i = 0; i < sizeof key; ++i) raw[i] = in.Byte();
        }
        auto* slot = reinterpret_cast<unsigned char*>(params) + offsetof(ParamBlock, slot);
        params->header = in.Half();
        std::memcpy(slot, &first, sizeof first);
        if (slots >= 2) std::memcpy(slot + sizeof(HostValue), &key, sizeof key);
        for (uint32_t i = 2; i < slots; ++i) {
            for (size_t b = 0; b < sizeof(HostValue); ++b)
                slot[i * sizeof(HostValue) + b] = in.Byte();
        }
        AllowWrites(first);
        return honestArgument && honestKey && slots >= 2;
    }

    // The host's part of a request that may run into a longjmp from a service: nothing with a
    // destructor lives in this frame.
    bool SendOrLeave(Level& level, ApiRequest* request, int32_t* answer) {
        if (setjmp(level.escape) != 0) return false;
        *answer = host.Send(request);
        return true;
    }

    // Sends one request built from the script and checks what it did to the record.
    void SendOne() {
        const int level = depth;
        Guarded& memory = requestMemory[level];
        const uint32_t extraSlots = in.Pick(3);  // a host may pass more slots than two
        memory.Reset(sizeof(ApiRequest) + extraSlots * sizeof(HostValue));
        auto* request = reinterpret_cast<ApiRequest*>(memory.Data());
        const uint32_t slots = 2 + extraSlots;
        Level& where = levels[level];
        where = Level{};

        // Calls most often: they are what the library is for.
        uint32_t code = in.Pick(2) == 0 ? DISPATCH_CALL : in.Pick(24);
        if (code > DISPATCH_LAST) code = in.Pick(2) == 0 ? code : in.Edgy() | 0x13u;
        request->code = code;
        request->arg0 = in.Edgy();
        request->arg1 = in.Edgy();
        for (unsigned char& b : request->reserved8) b = in.Byte();
        for (unsigned char& b : request->reserved28) b = in.Byte();
        request->fn = in.Word();  // never called: only the codes below call fn

        bool honestCall = false;
        int initTo = current;
        bool initCallback = callbackSet;
        switch (code) {
            case DISPATCH_INIT: {
                allow.switched = true;
                const uint32_t kind = in.Pick(5);
                initTo = kind == 3 ? -1 : static_cast<int>(kind % 2);
                initCallback = kind != 4;
                request->fn =
                    initCallback ? AddressOf(reinterpret_cast<void*>(ReferenceHostCallback())) : 0;
                request->arg0 = initTo >= 0 ? AddressOf(sets[initTo].handles) : 0;
                request->arg1 = initTo >= 0 ? AddressOf(sets[initTo].slots) : 0;
                break;
            }
            case DISPATCH_CALL:
                request->fn = in.Pick(8) == 0 ? 0 : Handler();
                honestCall = FillParams(&request->params, slots) && request->fn != 0;
                break;
            case DISPATCH_ALLOC_HANDLE:
                request->arg0 = in.Pick(2) == 0 ? in.Pick(64) : Affordable(request->arg0);
                allow.mayAllocate = true;
                break;
            case DISPATCH_FREE_HANDLE:
                request->arg0 = AnyHandle();
                allow.freed.insert(request->arg0);
                break;
            case DISPATCH_HANDLE_ADDRESS:
                request->arg0 = AnyHandle();
                break;
            case DISPATCH_CALL_PAIR:
            case DISPATCH_CALL_VALUE:
                // The function gets arg0 first: a handler then reads its parameters there.
                request->fn = in.Pick(4) == 0 ? 0 : Handler();
                if (request->fn != 0) {
                    Guarded& params = paramMemory[level];
                    params.Reset(offsetof(ParamBlock, slot) + slots * sizeof(HostValue));
                    FillParams(reinterpret_cast<ParamBlock*>(params.Data()), slots);
                    request->arg0 = AddressOf(params.Data());
                    where.params = params.Data();
                    where.paramBytes = params.length;
                }
                FillParams(&request->params, slots);
                break;
            case DISPATCH_ADD_SLOT:
                allow.mayAddSlot = true;
                break;
            case DISPATCH_REMOVE_SLOT:
            case DISPATCH_GET_SLOT:
                request->arg0 = in.Pick(3) == 0 ? in.Edgy() : in.Pick(sets[0].slots->capacity + 2u);
                allow.removed.insert(request->arg0);
                break;
            default:
                break;
        }

        // What the call must deliver when everything about it is honest.
        TableSet* set = current >= 0 ? &sets[current] : nullptr;
        Expectation& expectation = expectations[level];
        expectation = Expectation{};
        if (honestCall && set != nullptr && callbackSet && !host.faults.loadResult &&
            !host.faults.storeResult && !host.faults.refOffset && !host.faults.refLength &&
            host.faults.readShortBy == 0) {
            Expect(*set, request->params, &expectation);
        }

        std::vector<unsigned char> before(memory.memory);
        where.request = request;
        where.copy = &before;
        where.recordBytes = memory.length;
        const uint32_t errorsBefore = static_cast<uint32_t>(host.errors.size());
        host.result.reset();
        ++depth;
        ++dispatchFuzzRequests;
        if (trace) {
            std::fprintf(stderr, "%*srequest code %u arg0 %08x arg1 %08x fn %08x tables %d%s\n",
                         2 * level, "", code, request->arg0, request->arg1, request->fn, current,
                         expectation.active ? " (checked)" : "");
            const auto* slot = reinterpret_cast<const unsigned char*>(&request->params.slot[0]);
            for (int i = 0; i < 2; ++i) {
                HostValue v;
                std::memcpy(&v, slot + i * sizeof v, sizeof v);
                std::fprintf(stderr, "%*s  slot %d type %c length %u handle %08x area %d\n",
                             2 * level, "", i + 1, v.type > 32 ? v.type : '?', v.length, v.handle,
                             LocatorArea(reinterpret_cast<const HostLocator*>(&v)));
            }
        }
        int32_t answer = 0;
        const bool returned = SendOrLeave(where, request, &answer);
        depth = level;
        if (trace && !returned) std::fprintf(stderr, "%*s  left by longjmp\n", 2 * level, "");
        if (trace && host.result) {
            std::fprintf(stderr, "%*s  result type %c length %u handle %u\n", 2 * level, "",
                         host.result->type, host.result->length, host.result->handle);
        }
        Check(answer == 0, "DispatchAPI returned non-zero", static_cast<uint32_t>(answer));
        memory.CheckGuards("guard bytes around the request record");
        if (where.params != nullptr)
            paramMemory[level].CheckGuards("guard bytes around parameters");

        // Only arg0, and only for codes that answer there.
        const bool answersInArg0 = code == DISPATCH_INIT || code == DISPATCH_ALLOC_HANDLE ||
                                   code == DISPATCH_HANDLE_ADDRESS || code == DISPATCH_CALL_VALUE ||
                                   code == DISPATCH_FUNCTION_TABLE || code == DISPATCH_ADD_SLOT ||
                                   code == DISPATCH_GET_SLOT;
        for (size_t i = 0; i < before.size(); ++i) {
            const size_t offset = i - GUARD;
            if (answersInArg0 && i >= GUARD && offset < 4) continue;
            Check(before[i] == memory.memory[i], "request record changed", code);
        }
        if (returned) CheckAnswer(code, before, request, set);
        if (code == DISPATCH_INIT && returned) {
            current = initTo;
            callbackSet = initCallback;
        }
        where = Level{};

        if (expectation.active && !expectation.disturbed && returned) {
            // Honest host, honest arguments: the result arrived, with the reference's bytes.
            Check(expectation.seen, "honest call returned nothing");
            Check(host.errors.size() == errorsBefore, "honest call raised an error");
        }
        expectation = Expectation{};
        if (returned && host.result && host.result->type == TYPE_CHARACTER &&
            host.result->length != 0 && set != nullptr && !allow.switched && !allow.resized &&
            allow.freed.count(host.result->handle) == 0) {
            // A character result claims no more bytes than its block holds.
            const uint32_t handle = host.result->handle;
            Check(handle != 0 && handle < set->handles->capacity && set->HandleEntry(handle) != 0,
                  "character result without a block", handle);
            if (set->blocks.count(handle) != 0) {
                const Watched& block = set->blocks.at(handle);
                Check(!block.whole || host.result->length <= block.size,
                      "character result longer than its block", handle);
            } else if (host.result->length <= WATCH_LIMIT) {
                set->blocks[handle] = {
                    set->HandleEntry(handle),
                    PointerAt<unsigned char>(host.Request(DISPATCH_HANDLE_ADDRESS, handle)) - 2,
                    host.result->length, false};
            }
        }
    }

    // The bytes an honest call must deliver, from the reference transform on a copy made
    // before the call. Leaves the expectation inactive when the outcome is not known.
    void Expect(TableSet& set, const ParamBlock& params, Expectation* expectation) {
        HostValue first;
        HostValue key;
        std::memcpy(&first, &params.slot[0], sizeof first);
        std::memcpy(&key, &params.slot[1], sizeof key);
        std::vector<unsigned char> bytes;
        if (key.type != TYPE_CHARACTER) return;
        if (key.length != 0) {
            const Watched* keyBlock = Live(set, key.handle);
            if (keyBlock == nullptr || key.length > keyBlock->size) return;
            expectation->key.assign(reinterpret_cast<const char*>(keyBlock->start + 2),
                                    std::min<uint32_t>(key.length, 1024));
            expectation->key = expectation->key.c_str();  // the key ends at its first zero
        }
        if (first.type == TYPE_REFERENCE) {
            const auto* locator = reinterpret_cast<const HostLocator*>(&first);
            const int16_t area = LocatorArea(locator);
            if (area > 0) {
                const auto found = host.areas.find(area);
                if (found == host.areas.end()) return;
                const uint32_t offset = LoadWord(locator->opaque);
                const uint32_t length = LoadWord(locator->opaque + 4);
                const std::vector<unsigned char>& stored = found->second.bytes;
                if (offset > stored.size() || length > stored.size() - offset) return;
                bool room = false;  // the new block needs a free entry at or past the hint
                for (uint32_t h = set.handles->hint; h < set.handles->capacity && !room; ++h)
                    room = set.HandleEntry(h) == 0;
                if (!room) return;
                bytes.assign(stored.begin() + offset, stored.begin() + offset + length);
            } else {
                const auto found = host.variables.find(
                    std::string(reinterpret_cast<const char*>(locator->opaque),
                                strnlen(reinterpret_cast<const char*>(locator->opaque), 32)));
                if (found == host.variables.end() || found->second.type != TYPE_CHARACTER) return;
                first = found->second;
            }
        }
        if (first.type == TYPE_CHARACTER && first.length != 0) {
            const Watched* block = Live(set, first.handle);
            if (block == nullptr || first.length > block->size) return;
            bytes.assign(block->start + 2, block->start + 2 + first.length);
        } else if (first.type != TYPE_REFERENCE && first.type != TYPE_CHARACTER) {
            return;
        }
        expectation->plain = bytes;
        ReferenceCryptBuffer(expectation->key.c_str(), bytes.data(),
                             static_cast<int32_t>(bytes.size()));
        expectation->bytes = std::move(bytes);
        expectation->active = true;
    }

    // The result of an honest call as it arrives, before the host does anything else.
    void CheckResult(const ServiceRequest& block, Expectation& expectation) {
        if (!expectation.active || expectation.disturbed || expectation.seen) return;
        HostValue value;
        std::memcpy(&value, PointerAt<const HostValue>(block.w0), sizeof value);
        Check(value.type == TYPE_CHARACTER, "honest call returned another type", value.type);
        Check(value.length == expectation.bytes.size(), "honest call returned another length",
              value.length);
        if (value.length != 0) {
            const auto* data =
                PointerAt<const unsigned char>(host.Request(DISPATCH_HANDLE_ADDRESS, value.handle));
            Check(data != nullptr, "honest call returned no block", value.handle);
            Check(std::memcmp(data, expectation.bytes.data(), value.length) == 0,
                  "honest call did not transform exactly", value.handle);
            ++dispatchFuzzExactCalls;
        }
        expectation.seen = true;
        // The same bytes through the vector kernels the library does not choose here (it runs
        // only the widest this processor has).
        const std::string& key = expectation.key;
        if (key.size() >= 3 && !expectation.bytes.empty()) {
            for (const KeystreamPath path : {KEYSTREAM_SSE2, KEYSTREAM_AVX2, KEYSTREAM_AVX512}) {
                if (path == KeystreamPathChosen() || !KeystreamPathAvailable(path)) continue;
                std::vector<unsigned char> again(expectation.plain);
                const auto length = static_cast<int32_t>(again.size());
                ApplyKeystreamPart(path, again.data(), key.c_str(), length, length);
                Check(again == expectation.bytes, "a vector path differs from the reference",
                      static_cast<uint32_t>(path));
            }
        }
    }

    // What the library wrote into arg0.
    void CheckAnswer(uint32_t code, const std::vector<unsigned char>& before,
                     const ApiRequest* request, TableSet* set) {
        const uint32_t old = LoadWord(before.data() + GUARD);
        const uint32_t now = request->arg0;
        switch (code) {
            case DISPATCH_INIT:
            case DISPATCH_FUNCTION_TABLE:
                Check(now == AddressOf(host.functions), "function table address", now);
                break;
            case DISPATCH_ALLOC_HANDLE:
                if (now != 0) {
                    Check(set != nullptr && now < set->handles->capacity, "handle out of range",
                          now);
                    Check(set->HandleEntry(now) != 0, "allocated handle without a block", now);
                    auto* data =
                        PointerAt<unsigned char>(host.Request(DISPATCH_HANDLE_ADDRESS, now));
                    Check(data != nullptr, "allocated handle has no address", now);
                    uint16_t tag;
                    std::memcpy(&tag, data - 2, sizeof tag);
                    Check(tag == (request->arg1 & 0xFFFFu), "tag of a new block", tag);
                    Check(old <= LARGE_LENGTH, "an unaffordable block was allocated", old);
                    if (old <= WATCH_LIMIT) {
                        for (uint32_t i = 0; i < old; ++i)
                            Check(data[i] == 0, "not zero-filled", i);
                        set->blocks[now] = {set->HandleEntry(now), data - 2, old};
                    }
                }
                break;
            case DISPATCH_FREE_HANDLE:
                if (set != nullptr && old != 0 && old < set->handles->capacity) {
                    Check(set->HandleEntry(old) == 0, "handle not freed", old);
                    set->blocks.erase(old);
                }
                break;
            case DISPATCH_HANDLE_ADDRESS:
                if (set == nullptr || old == 0 || old >= set->handles->capacity ||
                    set->HandleEntry(old) == 0) {
                    Check(now == 0, "address of no handle", old);
                } else if (const Watched* block = Live(*set, old)) {
                    // Not a block the host freed or replaced during the request in progress.
                    Check(now == AddressOf(block->start + 2), "address of a handle", old);
                }
                break;
            case DISPATCH_ADD_SLOT:
                if (now != 0) {
                    Check(set != nullptr && now < set->slots->capacity, "slot out of range", now);
                    Check(set->SlotEntry(now) == old, "slot holds another value", now);
                } else {
                    Check(set == nullptr || old == 0 || set->slots->hint >= set->slots->capacity,
                          "slot refused with room left", old);
                }
                break;
            case DISPATCH_GET_SLOT:
                if (set == nullptr || old == 0 || old >= set->slots->capacity) {
                    Check(now == 0, "slot value of no slot", old);
                } else {
                    Check(now == set->SlotEntry(old), "slot value", old);
                }
                break;
            default:
                break;
        }
    }

    struct Snapshot {
        std::vector<unsigned char> handleTable;
        std::vector<unsigned char> slotTable;
        std::map<uint32_t, std::pair<uint64_t, std::vector<unsigned char>>> data;
    };

    Snapshot Take(TableSet& set) {
        Snapshot shot;
        shot.handleTable.assign(set.handleMemory.Data(),
                                set.handleMemory.Data() + set.handleMemory.length);
        shot.slotTable.assign(set.slotMemory.Data(), set.slotMemory.Data() + set.slotMemory.length);
        for (const auto& [handle, block] : set.blocks) {
            shot.data[handle] = {block.serial, std::vector<unsigned char>(
                                                   block.start, block.start + 2 + block.size)};
        }
        return shot;
    }

    // The tables and the blocks after one top-level request, against what it allowed. Entries
    // are compared over all the memory the host gave, capacity or not.
    void CheckTables(TableSet& set, const Snapshot& shot) {
        set.handleMemory.CheckGuards("guard bytes around the handle table");
        set.slotMemory.CheckGuards("guard bytes around the slot table");
        HandleTable before;
        std::memcpy(&before, shot.handleTable.data(), sizeof before);
        const uint16_t capacity = set.handles->capacity;
        if (!allow.resized) {
            Check(capacity == before.capacity, "handle table capacity changed", capacity);
        }
        Check(set.handles->hint >= 1 &&
                  set.handles->hint <= (resizedEver ? set.handleRoom : capacity),
              "handle hint out of range", set.handles->hint);
        Check(set.HandleEntry(0) == LoadWord(shot.handleTable.data() + sizeof(HandleTable)),
              "handle entry 0 changed");
        for (uint32_t i = 1; i < set.handleRoom; ++i) {
            const uint32_t was = LoadWord(shot.handleTable.data() + sizeof(HandleTable) + 4 * i);
            const uint32_t now = set.HandleEntry(i);
            if (was == now) continue;
            // Freed and taken again within the request, or freed, or newly taken.
            if (was != 0) Check(allow.freed.count(i) != 0, "handle freed unasked", i);
            if (was == 0) Check(allow.mayAllocate, "handle allocated unasked", i);
        }

        SlotTable slotsBefore;
        std::memcpy(&slotsBefore, shot.slotTable.data(), sizeof slotsBefore);
        const uint16_t slotCapacity = set.slots->capacity;
        if (!allow.resized) {
            Check(slotCapacity == slotsBefore.capacity, "slot table capacity changed",
                  slotCapacity);
        }
        Check(
            set.slots->hint >= 1 && set.slots->hint <= (resizedEver ? set.slotRoom : slotCapacity),
            "slot hint out of range", set.slots->hint);
        uint32_t occupied = 0;
        for (uint32_t i = 1; i < set.slotRoom; ++i) {
            const uint32_t was = LoadWord(shot.slotTable.data() + sizeof(SlotTable) + 4 * i);
            const uint32_t now = set.SlotEntry(i);
            occupied += now != 0 ? 1 : 0;
            if (was == now) continue;
            if (was != 0) Check(allow.removed.count(i) != 0, "slot removed unasked", i);
            if (was == 0) Check(allow.mayAddSlot, "slot added unasked", i);
        }
        Check(set.slots->used == occupied, "slot count differs from the occupied slots",
              set.slots->used);
        Check(set.SlotEntry(0) == LoadWord(shot.slotTable.data() + sizeof(SlotTable)),
              "slot entry 0 changed");

        for (auto it = set.blocks.begin(); it != set.blocks.end();) {
            const uint32_t handle = it->first;
            const Watched& block = it->second;
            if (set.HandleEntry(handle) != block.entry || allow.freed.count(handle) != 0) {
                it = set.blocks.erase(it);  // freed, as the entry check above allowed
                continue;
            }
            const auto found = shot.data.find(handle);
            if (found != shot.data.end() && found->second.first == block.serial) {
                const std::vector<unsigned char>& was = found->second.second;
                Check(std::memcmp(was.data(), block.start, 2) == 0, "block tag changed", handle);
                if (allow.writable.count(handle) == 0) {
                    Check(std::memcmp(was.data(), block.start, was.size()) == 0,
                          "bytes of a block no request named changed", handle);
                }
            }
            ++it;
        }
    }

    // A handle the library may be holding in the request in progress: the argument's, the
    // key's, a variable's, or the one it allocated last.
    uint32_t HeldHandle(const Level& level) {
        std::vector<uint32_t> held;
        if (level.request != nullptr) {
            for (int i = 0; i < 2; ++i) {
                HostValue value;
                std::memcpy(&value, &level.request->params.slot[i], sizeof value);
                if (value.handle != 0) held.push_back(value.handle);
            }
        }
        for (const auto& variable : host.variables) held.push_back(variable.second.handle);
        TableSet& set = Tables();
        for (uint32_t h = set.handles->capacity; h-- > 1;) {
            if (set.HandleEntry(h) != 0) {
                held.push_back(h);
                break;
            }
        }
        if (held.empty()) return in.Edgy();
        return held[in.Pick(static_cast<uint32_t>(held.size()))];
    }

    // The host rewrites the record of the request in progress, or its parameters: the same
    // bytes go into the copy the record is later compared with.
    void RewriteRecord(Level& level) {
        if (level.request == nullptr) return;
        auto* record = reinterpret_cast<unsigned char*>(level.request);
        const uint32_t what = in.Pick(4);
        if (what == 0) {
            const uint32_t code = in.Pick(2) == 0 ? in.Pick(24) : in.Edgy();
            std::memcpy(record + offsetof(ApiRequest, code), &code, sizeof code);
        } else if (what == 3 && level.params != nullptr) {
            const size_t at = in.Pick(static_cast<uint32_t>(level.paramBytes));
            level.params[at] = in.Byte();
            return;
        } else {
            const size_t first = offsetof(ApiRequest, params);
            const size_t at = first + in.Pick(static_cast<uint32_t>(level.recordBytes - first));
            for (size_t n = 1 + in.Pick(8); n > 0 && at + n <= level.recordBytes; --n)
                record[at + n - 1] = in.Byte();
        }
        std::memcpy(level.copy->data() + GUARD, record, level.recordBytes);
    }

    // Another thread loads the library, calls it with tables of its own and checks the bytes;
    // this thread's context must come out of it untouched, which the next requests show.
    void SecondThread() {
        std::string failure;
        std::thread other([&failure] {
            ReferenceHost second;
            std::string error;
            if (!second.Start(DefaultLibraryPath(), 8, 4, 1, &error)) {
                failure = "second thread cannot start";
                return;
            }
            const std::vector<unsigned char> text = {'s', 'e', 'c', 'o', 'n', 'd', '!'};
            std::vector<unsigned char> expected(text);
            ReferenceCryptBuffer("other key", expected.data(), 7);
            second.Call("ENCRYPT", second.Character(text), second.Character("other key"));
            if (!second.result || second.resultBytes != expected)
                failure = "second thread got other bytes";
            second.Stop();
        });
        other.join();
        Check(failure.empty(), "second thread failed", 0);
    }

    // The host's answers, as the script dictates.
    void Answer(ServiceRequest& block) {
        if (!hookActive) return;
        const int level = depth - 1;
        if (block.code == SERVICE_RETURN_VALUE && level >= 0) {
            CheckResult(block, expectations[level]);
        }
        if (block.code == SERVICE_REF_LENGTH) block.w0 = Affordable(block.w0);
        const uint32_t action = in.Pick(64);
        if (trace) {
            std::fprintf(stderr, "%*s  service %u w0 %08x w1 %08x w2 %08x, action %u\n", 2 * depth,
                         "", block.code, block.w0, block.w1, block.w2, action);
        }
        if (action < 12 && level >= 0) expectations[level].disturbed = true;
        switch (action) {
            case 0: {
                allow.tampered = true;
                uint32_t lie = in.Edgy();
                if (block.code == SERVICE_REF_LENGTH) lie = Affordable(lie);
                if (block.code == SERVICE_READ_STREAM && in.Pick(2) == 0)
                    lie = block.w2;  // claims the whole read although less arrived
                block.w0 = lie;
                break;
            }
            case 1:
                allow.tampered = true;
                block.code = in.Pick(3) == 0
                                 ? in.Edgy()
                                 : (in.Pick(2) == 0 ? SERVICE_RAISE_ERROR : SERVICE_RAISE_ERROR2);
                break;
            case 2:
            case 3:
                if (depth < MAX_DEPTH) {
                    allow.tampered = true;
                    const bool wasActive = hookActive;
                    SendOne();
                    hookActive = wasActive;
                }
                break;
            case 4:
            case 5: {
                // Frees a block the library may hold; with 5, gives its entry a new block.
                allow.tampered = true;
                const uint32_t handle = HeldHandle(levels[std::max(level, 0)]);
                allow.freed.insert(handle);
                if (trace)
                    std::fprintf(stderr, "%*s  the host frees handle %u\n", 2 * depth, "", handle);
                host.FreeHandle(handle);
                if (action == 5) {
                    allow.mayAllocate = true;
                    host.AllocHandle(in.Pick(64), in.Half());
                }
                break;
            }
            case 6:
                allow.tampered = true;
                if (level >= 0) RewriteRecord(levels[level]);
                break;
            case 7:
                // The tables move: the library gets the new ones, the old memory is freed.
                if (current >= 0) {
                    allow.tampered = true;
                    sets[current].Move();
                    Init(current, callbackSet);
                }
                break;
            case 8:
                if (current >= 0) {
                    allow.tampered = true;
                    allow.resized = true;
                    resizedEver = true;
                    TableSet& set = sets[current];
                    if (in.Pick(2) == 0) {
                        set.handles->capacity = static_cast<uint16_t>(in.Pick(set.handleRoom + 1));
                    } else {
                        set.slots->capacity = static_cast<uint16_t>(in.Pick(set.slotRoom + 1));
                    }
                }
                break;
            case 9:
                if (!SingleThreadOnly()) SecondThread();
                break;
            case 10:
#if !defined(_WIN32)
                // The host leaves the callback, and with it the library, as its own error
                // handling might: the library must hold nothing that only its return frees.
                if (level >= 0) {
                    allow.tampered = true;
                    longjmp(levels[level].escape, 1);
                }
#endif
                break;
            default:
                break;
        }
    }

    // Contents from one byte of the script: zeros, or a run that may hold zero bytes.
    void Fill(unsigned char* data, uint32_t size) {
        const uint32_t pattern = in.Byte();
        for (uint32_t i = 0; i < size; ++i) {
            data[i] = pattern == 0 ? 0 : static_cast<unsigned char>(pattern + i * (pattern | 1u));
        }
    }

    void Setup() {
        for (TableSet& set : sets) {
            set.Reset(static_cast<uint16_t>(2 + in.Pick(30)),
                      static_cast<uint16_t>(2 + in.Pick(14)));
        }
        for (int which = 0; which < 2; ++which) {
            Init(which, true);
            TableSet& set = sets[which];
            const uint32_t blocks = in.Pick(8);
            for (uint32_t b = 0; b < blocks; ++b) {
                const uint32_t size = in.Pick(16) == 0 ? 1024 + in.Pick(64) : in.Pick(40);
                const uint32_t handle = host.AllocHandle(size, in.Half());
                if (handle == 0) continue;
                unsigned char* data = host.Address(handle);
                Fill(data, size);
                set.blocks[handle] = {set.HandleEntry(handle), data - 2, size};
            }
            const uint32_t slots = in.Pick(set.slots->capacity);
            for (uint32_t s = 0; s < slots; ++s) host.Request(DISPATCH_ADD_SLOT, in.Word() | 1u);
            set.handles->hint = static_cast<uint16_t>(1 + in.Pick(set.handles->capacity));
            set.slots->hint = static_cast<uint16_t>(1 + in.Pick(set.slots->capacity));
        }
        Init(0, true);

        const uint32_t areas = in.Pick(4);
        for (uint32_t a = 0; a < areas; ++a) {
            const int16_t number =
                in.Pick(4) == 0 ? static_cast<int16_t>(in.Half()) : static_cast<int16_t>(1 + a);
            std::vector<unsigned char> bytes(in.Pick(4) == 0 ? 128 + in.Pick(128) : in.Pick(48));
            Fill(bytes.data(), static_cast<uint32_t>(bytes.size()));
            host.areas[number].bytes = bytes;
            areasBefore[number] = bytes;
        }
        const uint32_t variables = in.Pick(5);
        for (uint32_t v = 0; v < variables; ++v) {
            bool honest = false;
            HostValue value = in.Pick(4) == 0 ? AnyArgument(&honest) : AnyCharacter(&honest);
            if (value.type == TYPE_REFERENCE) value.type = TYPE_INTEGER;
            host.variables[NAMES[in.Pick(4)]] = value;
        }
        if (in.Pick(8) == 0) host.faults.loadResult = -static_cast<int32_t>(in.Pick(400));
        if (in.Pick(8) == 0) host.faults.storeResult = -static_cast<int32_t>(in.Pick(400));
        if (in.Pick(8) == 0) host.faults.refOffset = static_cast<int32_t>(in.Edgy());
        if (in.Pick(8) == 0) host.faults.refLength = in.Edgy();
        if (in.Pick(8) == 0) host.faults.readShortBy = in.Pick(4);
        host.onService = [this](ReferenceHost&, ServiceRequest& block) { Answer(block); };
    }

    void Run() {
        host.captureResultBytes = false;
        // The library's own tables are replaced by guarded ones below; the host's stay unused.
        if (!host.Start(DefaultLibraryPath(), 2, 2)) Fail("cannot load the library");
        Setup();
        if (trace) {
            std::fprintf(stderr, "setup used %zu of %zu bytes\n", in.at, in.size);
            for (int which = 0; which < 2; ++which) {
                for (const auto& [handle, block] : sets[which].blocks) {
                    std::fprintf(stderr, "tables %d: handle %u size %u\n", which, handle,
                                 block.size);
                }
            }
            for (const auto& [name, v] : host.variables) {
                std::fprintf(stderr, "variable %s type %c length %u handle %u\n", name.c_str(),
                             v.type > 32 ? v.type : '?', v.length, v.handle);
            }
        }
        for (int round = 0; round < MAX_ROUNDS && !in.Done(); ++round) {
            allow = Allowance{};
            allow.tampered = host.faults.refLength || host.faults.refOffset ||
                             host.faults.readShortBy || host.faults.storeResult;
            Snapshot shots[2] = {Take(sets[0]), Take(sets[1])};
            hookActive = true;
            SendOne();
            hookActive = false;
            for (int which = 0; which < 2; ++which) CheckTables(sets[which], shots[which]);
            for (const auto& [number, bytes] : areasBefore) {
                Check(host.areas[number].bytes == bytes, "stored data changed",
                      static_cast<uint32_t>(number));
            }
        }
        // Give every block back, table by table, over all of each table's memory, and unload.
        host.onService = nullptr;
        for (int which = 0; which < 2; ++which) {
            TableSet& set = sets[which];
            set.handles->capacity = static_cast<uint16_t>(set.handleRoom);
            Init(which, true);
            for (uint32_t h = 1; h < set.handleRoom; ++h) {
                if (set.HandleEntry(h) != 0) host.FreeHandle(h);
                Check(set.HandleEntry(h) == 0, "a block would not be freed", h);
            }
        }
        Init(0, true);
        host.handles = nullptr;
        host.Stop();
    }
};

// The process keeps one reference to the library, so that each input does not unmap and map
// it again; an input whose first byte is RELOAD_MARK drops it, and its host's Stop unloads the
// library, which the next input loads afresh. Not under libFuzzer: the image must stay mapped
// there, as libFuzzer reads its coverage counters after every input.
#if !defined(HOSTCRYPT_LIBFUZZER)
constexpr uint8_t RELOAD_MARK = 0xA7;
#endif

struct KeptLibrary {
    HostLibrary library;
    bool open = false;

    void Open() {
        std::string error;
        if (!OpenHostLibrary(&library, DefaultLibraryPath(), &error)) {
            std::fprintf(stderr, "dispatch_fuzz: %s\n", error.c_str());
            std::abort();
        }
        open = true;
    }
    void Close() {
        CloseHostLibrary(&library);
        open = false;
    }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define HOSTCRYPT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTCRYPT_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(HOSTCRYPT_ADDRESS_SANITIZER)
// Under AddressSanitizer: short allocation stacks, since recording them costs more than a
// whole input otherwise (ASAN_OPTIONS=malloc_context_size=30 gives the full ones back when
// reading a finding), a quarantine of 32 MiB (an input's memory is far less; the default
// quarantine costs page faults for nothing), and a null pointer rather than a report for a
// refused allocation.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "malloc_context_size=3:quarantine_size_mb=32:allocator_may_return_null=1:"
           "detect_leaks=0";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KeptLibrary kept;
    if (!kept.open) kept.Open();
#if !defined(HOSTCRYPT_LIBFUZZER)
    const bool reload = size != 0 && data[0] == RELOAD_MARK;
    if (reload) {
        kept.Close();
        ++dispatchFuzzReloads;
    }
#endif
    Script script{data, size};
    {
        Fuzz fuzz(script);
        fuzz.Run();
    }
    if (!kept.open) kept.Open();
    return 0;
}
