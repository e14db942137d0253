// The entry point as the host sees it: initialisation, the function table, codes without an
// action, per-thread contexts, and a library that is unloaded and loaded again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/machine_limits.h"
#include "tests/support/start_gate.h"

namespace {

using DispatchTest = LibraryTest;

TEST_F(DispatchTest, InitAndFunctionTableAnswerTheSameTable) {
    ASSERT_NE(host.functions, nullptr);
    EXPECT_EQ(host.Request(DISPATCH_FUNCTION_TABLE), AddressOf(host.functions));

    const FunctionTable& table = *host.functions;
    EXPECT_EQ(table.link, 0u);
    ASSERT_EQ(table.count, 2);
    const char* names[] = {"ENCRYPT", "DECRYPT"};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(names[row]);
        EXPECT_STREQ(table.rows[row].name, names[row]);
        EXPECT_STREQ(table.rows[row].paramTypes, "?,C");
        EXPECT_EQ(table.rows[row].paramCount, 2);
        // Copied out: the rows are packed, and the macros bind references to their arguments.
        const Handler handler = table.rows[row].handler;
        const Handler first = table.rows[0].handler;
        EXPECT_EQ(handler, first);
        EXPECT_NE(handler, nullptr);
    }
}

TEST_F(DispatchTest, RepeatedInitReplacesTheTables) {
    std::vector<uint32_t> other(1 + 8, 0);
    auto* table = reinterpret_cast<HandleTable*>(other.data());
    table->hint = 1;
    table->capacity = 8;
    EXPECT_EQ(host.Request(DISPATCH_INIT, AddressOf(table), AddressOf(host.slots)),
              AddressOf(host.functions));
    const uint32_t handle = host.AllocHandle(4);
    EXPECT_EQ(handle, 1u);
    EXPECT_NE(LoadWord(HandleEntryAddress(table, 1)), 0u);
    EXPECT_EQ(LoadWord(HandleEntryAddress(host.handles, 1)), 0u);
    host.FreeHandle(handle);
    host.Request(DISPATCH_INIT, AddressOf(host.handles), AddressOf(host.slots));
}

TEST_F(DispatchTest, CodesWithoutActionLeaveTheRecordAsItWas) {
    const uint32_t codes[] = {3, 5, 7, 8, 9, 12, 13, 15, 19, 255, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        ApiRequest request;
        std::memset(&request, 0xA5, sizeof request);
        request.code = code;
        ApiRequest before = request;
        EXPECT_EQ(host.Send(&request), 0);
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    }
}

// Functions of the host's own that it has the library call, the way the host calls
// DispatchAPI: they note what they were given.
struct Given {
    uint32_t arg0 = 0, arg1 = 0;
    const ParamBlock* params = nullptr;
    int calls = 0;
} given;

void HC_FASTCALL NotePair(uint32_t arg0, uint32_t arg1) {
    given = {arg0, arg1, nullptr, given.calls + 1};
}

uint32_t HC_FASTCALL AnswerValue(uint32_t arg0, ParamBlock* params) {
    given = {arg0, 0, params, given.calls + 1};
    return arg0 * 3 + 1;
}

TEST_F(DispatchTest, CallRequestsCallTheFunctionWithTheRecordsArguments) {
    const struct {
        const char* name;
        uint32_t code;
        void* fn;
        uint32_t arg0After;  // what the request's arg0 holds afterwards
        bool passesArg1, passesParams;
    } cases[] = {
        {"a pair", DISPATCH_CALL_PAIR, reinterpret_cast<void*>(&NotePair), 1000, true, false},
        {"a value", DISPATCH_CALL_VALUE, reinterpret_cast<void*>(&AnswerValue), 3001, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        given = {};
        ApiRequest request{};
        request.code = c.code;
        request.fn = AddressOf(c.fn);
        request.arg0 = 1000;
        request.arg1 = 2000;
        EXPECT_EQ(host.Send(&request), 0);
        EXPECT_EQ(given.calls, 1);
        EXPECT_EQ(given.arg0, 1000u);
        if (c.passesArg1) {
            EXPECT_EQ(given.arg1, 2000u);
        }
        if (c.passesParams) {
            EXPECT_EQ(given.params, &request.params);
        }
        EXPECT_EQ(request.arg0, c.arg0After) << "the function's result, or arg0 as it was";
        EXPECT_EQ(request.arg1, 2000u);
    }
}

TEST_F(DispatchTest, TableRequestsBeforeInitGetNoResult) {
    if (const std::string why = SingleThreadOnlyReason(); !why.empty()) GTEST_SKIP() << why;
    // A thread that never sent the initialisation request has no tables yet. The thread only
    // records what it got; the checks run here, after it has ended.
    struct Answers {
        uint32_t alloc, address, freed, addSlot, getSlot, removeSlot;
        int callResult;
        bool callSentNothing;
    } got{};
    std::thread([&] {
        ReferenceHost stranger;
        stranger.library = host.library;
        got.alloc = stranger.Request(DISPATCH_ALLOC_HANDLE, 16, 1);
        got.address = stranger.Request(DISPATCH_HANDLE_ADDRESS, 1);
        got.freed = stranger.Request(DISPATCH_FREE_HANDLE, 1);
        got.addSlot = stranger.Request(DISPATCH_ADD_SLOT, 1234);
        got.getSlot = stranger.Request(DISPATCH_GET_SLOT, 1);
        got.removeSlot = stranger.Request(DISPATCH_REMOVE_SLOT, 1);
        // A function call there is abandoned at its first service request: nothing is sent.
        const HostValue key{};
        ApiRequest call{};
        call.code = DISPATCH_CALL;
        call.fn = AddressOf(reinterpret_cast<void*>(host.functions->rows[0].handler));
        call.params.slot[0] = ReferenceHost::Integer(5);
        call.params.slot[1] = key;
        got.callResult = stranger.Send(&call);
        got.callSentNothing = stranger.requests.empty();
    }).join();
    EXPECT_EQ(got.alloc, 0u);
    EXPECT_EQ(got.address, 0u);
    EXPECT_EQ(got.freed, 1u);  // arg0 untouched
    EXPECT_EQ(got.addSlot, 0u);
    EXPECT_EQ(got.getSlot, 0u);
    EXPECT_EQ(got.removeSlot, 1u);
    EXPECT_EQ(got.callResult, 0);
    EXPECT_TRUE(got.callSentNothing);
}

TEST_F(DispatchTest, EachThreadKeepsItsOwnContext) {
    if (const std::string why = SingleThreadOnlyReason(); !why.empty()) GTEST_SKIP() << why;
    // Two threads, each with its own host and tables, work side by side; every round on a
    // thread must give that thread's answer, whatever the other thread does meanwhile. The
    // threads only record; the checks run here, once both have ended, so that a failure on
    // one thread never leaves the other waiting at the gate.
    struct Outcome {
        bool started = false;
        bool everyCallAnswered = true;
        bool steady = true;
        std::vector<unsigned char> first;
    };
    StartGate gate(2);
    auto work = [&gate](std::string key, Outcome* outcome) {
        ReferenceHost mine;
        outcome->started = mine.Start(DefaultLibraryPath(), 32, 8);
        gate.ArriveAndWait();
        if (!outcome->started) return;
        for (int round = 0; round < 50; ++round) {
            const HostValue text = mine.Character("per-thread text");
            const HostValue keyValue = mine.Character(key);
            mine.ClearRecords();
            const bool answered = mine.Call("ENCRYPT", text, keyValue) && mine.result.has_value();
            outcome->everyCallAnswered = outcome->everyCallAnswered && answered;
            if (round == 0) outcome->first = mine.resultBytes;
            outcome->steady =
                outcome->steady && mine.resultBytes == outcome->first && mine.errors.empty();
            mine.FreeHandle(text.handle);
            mine.FreeHandle(keyValue.handle);
        }
        mine.Stop();
    };
    Outcome first, second;
    std::thread a(work, "first key", &first);
    std::thread b(work, "another key", &second);
    a.join();
    b.join();
    for (const Outcome* outcome : {&first, &second}) {
        ASSERT_TRUE(outcome->started);
        EXPECT_TRUE(outcome->everyCallAnswered);
        EXPECT_TRUE(outcome->steady);
    }
    EXPECT_NE(first.first, second.first);

    // This thread's host kept its own tables throughout.
    EXPECT_EQ(host.handles->hint, 1);
    const uint32_t handle = host.AllocHandle(1);
    EXPECT_NE(LoadWord(HandleEntryAddress(host.handles, handle)), 0u);
}

TEST(LibraryLoad, UnloadsAndLoadsAgainAndWorks) {
    std::vector<unsigned char> results[2];
    for (auto& result : results) {
        ReferenceHost host;
        std::string error;
        ASSERT_TRUE(host.Start(DefaultLibraryPath(), 16, 8, 1, &error)) << error;
        const HostValue text = host.Character("reload me");
        ASSERT_TRUE(host.Call("ENCRYPT", text, host.Character("key")));
        result = host.resultBytes;
        host.Stop();
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(ToText(results[0]), "reload me");
}

}  // namespace
