// A host that breaks its own rules while the library works for it: it frees the variable's
// block or swaps its tables while it serves the store, shrinks a table under a call, leaves a
// callback by longjmp, or plants entries in its handle table that name no block of its own.
// The library must survive each without touching memory it does not own, and answer what the
// library promises: error 182 where a value's data cannot be had, and after the store the
// variable's value exactly as the host stored it (what the host does with its blocks after
// its last answer is its own business: the library writes nothing from there on).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "transform/keystream/reference.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int32_t DATA_UNAVAILABLE = 182;

Bytes Crypt(const std::string& key, Bytes data) {
    ReferenceCryptBuffer(key.c_str(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

uint32_t Entry(ReferenceHost& host, uint32_t handle) {
    return LoadWord(HandleEntryAddress(host.handles, handle));
}

using HostileHostTest = LibraryTest;

// The library transformed the block and asked for the store; the host freed the block while
// it stored. Checking the handle again after the store would not help: the host can as well
// free it while it receives the result. So the value comes back as stored, with no error.
TEST_F(HostileHostTest, VariableWhoseBlockTheHostFreesDuringTheStoreComesBackAsStored) {
    host.SetCharacterVariable("v", "a variable");
    const HostValue stored = host.variables["v"];
    const HostValue key = host.Character("key");
    host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
        if (block.code == SERVICE_STORE_VARIABLE) self.FreeHandle(stored.handle);
    };
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("v"), key));
    host.onService = nullptr;
    EXPECT_TRUE(host.errors.empty());
    ASSERT_TRUE(host.result.has_value());
    EXPECT_EQ(host.result->type, TYPE_CHARACTER);
    EXPECT_EQ(host.result->handle, stored.handle);
    EXPECT_EQ(host.result->length, stored.length);
    EXPECT_EQ(Entry(host, stored.handle), 0u) << "the library allocated nothing in its place";
}

// While it serves the store, the host moves its tables (copied, or fresh and empty), hands the
// new ones over and frees the old memory. The library must not go back to the old tables;
// under AddressSanitizer any read there is a finding.
TEST_F(HostileHostTest, TablesTheHostSwapsAndFreesDuringTheStoreAreNotTouchedAgain) {
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "tables copied" : "fresh empty tables");
        host.SetCharacterVariable("v", "a variable");
        const HostValue stored = host.variables["v"];
        const HostValue key = host.Character("key");
        std::vector<uint32_t> oldHandles;
        std::vector<uint32_t> oldSlots;
        host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
            if (block.code != SERVICE_STORE_VARIABLE) return;
            std::vector<uint32_t> handles(self.handleMemory.size(), 0);
            std::vector<uint32_t> slots(self.slotMemory.size(), 0);
            if (copied) {
                handles = self.handleMemory;
                slots = self.slotMemory;
            } else {
                auto* table = reinterpret_cast<HandleTable*>(handles.data());
                table->hint = 1;
                table->capacity = self.handles->capacity;
                auto* slotTable = reinterpret_cast<SlotTable*>(slots.data());
                slotTable->hint = 1;
                slotTable->capacity = self.slots->capacity;
                oldHandles = self.handleMemory;  // kept to give the blocks back afterwards
                oldSlots = self.slotMemory;
            }
            self.handleMemory.swap(handles);
            self.slotMemory.swap(slots);
            self.HandOverTables();
            // `handles` and `slots` now hold the old tables, freed as they go out of scope.
        };
        ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("v"), key));
        host.onService = nullptr;
        EXPECT_TRUE(host.errors.empty());
        ASSERT_TRUE(host.result.has_value());
        EXPECT_EQ(host.result->handle, stored.handle);
        if (copied) {
            EXPECT_EQ(host.VariableBytes("v"), Crypt("key", AsBytes("a variable")));
        } else {
            // Back to the old tables, to free their blocks.
            host.handleMemory = oldHandles;
            host.slotMemory = oldSlots;
            host.HandOverTables();
        }
        host.FreeHandle(stored.handle);
        host.FreeHandle(key.handle);
        host.ClearRecords();
    }
}

// The host shrinks its handle table below the variable's handle while it serves the load:
// from then on the handle names no block, and the call ends with 182, the variable unchanged.
TEST_F(HostileHostTest, VariableBeyondTheCapacityTheHostShrankDuringTheLoadRaises182) {
    const HostValue key = host.Character("key");
    host.SetCharacterVariable("v", "a variable");
    const HostValue stored = host.variables["v"];
    const uint16_t capacity = host.handles->capacity;
    host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
        if (block.code == SERVICE_LOAD_VARIABLE)
            self.handles->capacity = static_cast<uint16_t>(stored.handle);
    };
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("v"), key));
    host.onService = nullptr;
    host.handles->capacity = capacity;
    EXPECT_EQ(host.errors, std::vector<int32_t>{DATA_UNAVAILABLE});
    EXPECT_FALSE(host.result.has_value());
    EXPECT_EQ(host.VariableBytes("v"), AsBytes("a variable"));
}

#if !defined(_WIN32)
// A host whose error handling leaves the callback by longjmp skips the library's return: the
// library must hold nothing that only that return gives back, so the next calls work.
jmp_buf hostEscape;

TEST_F(HostileHostTest, CallsWorkAfterTheHostLeftACallbackByLongjmp) {
    host.SetCharacterVariable("v", "a variable");
    const HostValue key = host.Character("key");
    for (const uint32_t service : {SERVICE_LOAD_VARIABLE, SERVICE_STORE_VARIABLE,
                                   SERVICE_RETURN_VALUE, SERVICE_RAISE_ERROR}) {
        SCOPED_TRACE(service);
        host.onService = [service](ReferenceHost&, ServiceRequest& block) {
            if (block.code == service) longjmp(hostEscape, 1);
        };
        host.faults.loadResult.reset();
        if (service == SERVICE_RAISE_ERROR) host.faults.loadResult = -5;
        // Straight to the handler: no frame with a destructor lies between here and the jump.
        const uint32_t handler =
            AddressOf(reinterpret_cast<void*>(host.functions->rows[0].handler));
        if (setjmp(hostEscape) == 0) {
            host.CallHandler(handler, ReferenceHost::VariableRef("v"), key);
            ADD_FAILURE() << "the callback was not left";
        }
        host.onService = nullptr;
        host.faults = HostFaults{};
        host.SetCharacterVariable("w", "after the jump");
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("w"), key));
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.VariableBytes("w"), Crypt("key", AsBytes("after the jump")));
        // An abandoned call still reaches the escape point of the call it belongs to.
        host.ClearRecords();
        host.Call("ENCRYPT", ReferenceHost::Integer(1), key);
        EXPECT_EQ(host.errors, std::vector<int32_t>{302});
    }
}
#endif

// Entries the host wrote into its own handle table that name no block: the library's answer
// is that of a free entry, no address, and a call on a value there ends with 182 without
// writing anywhere.
TEST_F(HostileHostTest, PlantedHandleEntriesThatNameNoBlockGetTheAnswerOfNoBlock) {
#if defined(_WIN32)
    // The system's movable-memory calls catch a bad handle themselves; where they cannot, the
    // answer is not the library's to give.
    if (const char* why = std::getenv("HOSTCRYPT_NO_FAULT_GUARD")) GTEST_SKIP() << why;
#endif
    const HostValue key = host.Character("key");
    // Memory of the host's that is not a block: a pointer to it must not be taken for one.
    static unsigned char hostBuffer[64];
    std::memset(hostBuffer, 'h', sizeof hostBuffer);
    // Taken first, so that the freed block's platform handle is not handed out again here.
    const uint32_t planted = host.AllocHandle(8);
    const uint32_t own = Entry(host, planted);
    const uint32_t freedBlock = [&] {
        const uint32_t handle = host.AllocHandle(16);
        const uint32_t word = Entry(host, handle);
        host.FreeHandle(handle);
        return word;
    }();
    // Windows takes a pointer for the handle of a fixed block: locking it gives the pointer
    // back, so there only the call's answer and the untouched memory are the library's.
#if defined(_WIN32)
    constexpr bool POINTER_LOCKS = true;
#else
    constexpr bool POINTER_LOCKS = false;
#endif
    struct Case {
        const char* name;
        uint32_t word;
        bool mayHaveAddress;
    };
    const Case cases[] = {
        {"garbage, odd", 0xDEADBEEFu, false},
        {"garbage, aligned", 0xFFFFFF00u, false},
        {"a small number", 16, false},
        {"a block the library freed", freedBlock, false},
        {"a pointer to host memory", AddressOf(hostBuffer + 16), POINTER_LOCKS},
        {"a pointer into the middle of host memory", AddressOf(hostBuffer + 18), POINTER_LOCKS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreWord(HandleEntryAddress(host.handles, planted), c.word);
        if (!c.mayHaveAddress) {
            EXPECT_EQ(host.Request(DISPATCH_HANDLE_ADDRESS, planted), 0u);
        }
        HostValue value{};
        value.type = TYPE_CHARACTER;
        value.length = 4;
        value.handle = planted;
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", value, key));
        EXPECT_EQ(host.errors, std::vector<int32_t>{DATA_UNAVAILABLE});
        EXPECT_FALSE(host.result.has_value());
        for (const unsigned char byte : hostBuffer) ASSERT_EQ(byte, 'h');
    }
    StoreWord(HandleEntryAddress(host.handles, planted), own);
}

// How many times the reload test loads the library. qemu's user-mode emulator maps each load
// below the one before rather than where the last was unmapped, and under the address sanitizer
// a few hundred loads reach its shadow memory, where it stops the process: emulated and sanitized
// (cmake/linux-x86.cmake tells the tests when they are emulated), the test loads it fewer times.
int ReloadCount() {
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("HOSTCRYPT_EMULATED") != nullptr) return 100;
#endif
    return 3000;
}

}  // namespace

// A host that loads and unloads the library again and again: every load must abandon a call
// as the first did (a fault that comes once per load shows only after many).
TEST(ReloadStressTest, EveryLoadOfTheLibraryStillAbandonsCallsAndTransforms) {
    const int LOADS = ReloadCount();
    int failures = 0;
    for (int load = 0; load < LOADS && failures < 5; ++load) {
        ReferenceHost host;
        std::string error;
        ASSERT_TRUE(host.Start(DefaultLibraryPath(), 16, 4, 1, &error)) << error;
        const HostValue key = host.Character("key");
        host.Call("ENCRYPT", ReferenceHost::Integer(1), key);
        if (host.errors != std::vector<int32_t>{302}) {
            ADD_FAILURE() << "load " << load << ": the call was not abandoned with 302";
            ++failures;
        }
        host.ClearRecords();
        host.Call("ENCRYPT", host.Character("text"), key);
        if (!host.errors.empty() || host.resultBytes != Crypt("key", AsBytes("text"))) {
            ADD_FAILURE() << "load " << load << ": wrong result";
            ++failures;
        }
        host.Stop();
    }
}
