// The entry point as the host sees it: initialisation, the function table, codes without an
// action, per-thread contexts, and a library that is unloaded and loaded again.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/host_fixture.h"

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

TEST_F(DispatchTest, TableRequestsBeforeInitGetNoResult) {
    // A thread that never sent the initialisation request has no tables yet.
    std::thread([&] {
        ReferenceHost stranger;
        stranger.library = host.library;
        EXPECT_EQ(stranger.Request(DISPATCH_ALLOC_HANDLE, 16, 1), 0u);
        EXPECT_EQ(stranger.Request(DISPATCH_HANDLE_ADDRESS, 1), 0u);
        EXPECT_EQ(stranger.Request(DISPATCH_FREE_HANDLE, 1), 1u);  // arg0 untouched
        EXPECT_EQ(stranger.Request(DISPATCH_ADD_SLOT, 1234), 0u);
        EXPECT_EQ(stranger.Request(DISPATCH_GET_SLOT, 1), 0u);
        EXPECT_EQ(stranger.Request(DISPATCH_REMOVE_SLOT, 1), 1u);
        // A function call there is abandoned at its first service request: nothing is sent.
        const HostValue key{};
        ApiRequest call{};
        call.code = DISPATCH_CALL;
        call.fn = AddressOf(reinterpret_cast<void*>(host.functions->rows[0].handler));
        call.params.slot[0] = ReferenceHost::Integer(5);
        call.params.slot[1] = key;
        EXPECT_EQ(stranger.Send(&call), 0);
        EXPECT_TRUE(stranger.requests.empty());
    }).join();
}

TEST_F(DispatchTest, EachThreadKeepsItsOwnContext) {
    // Two threads, each with its own host and tables, work side by side; every round on a
    // thread must give that thread's answer, whatever the other thread does meanwhile.
    std::barrier start(2);
    auto work = [&start](std::string key, std::vector<unsigned char>* out, bool* steady) {
        ReferenceHost mine;
        ASSERT_TRUE(mine.Start(DefaultLibraryPath(), 32, 8));
        start.arrive_and_wait();
        *steady = true;
        for (int round = 0; round < 50; ++round) {
            const HostValue text = mine.Character("per-thread text");
            const HostValue keyValue = mine.Character(key);
            mine.ClearRecords();
            ASSERT_TRUE(mine.Call("ENCRYPT", text, keyValue));
            ASSERT_TRUE(mine.result.has_value());
            if (round == 0) *out = mine.resultBytes;
            *steady = *steady && mine.resultBytes == *out && mine.errors.empty();
            mine.FreeHandle(text.handle);
            mine.FreeHandle(keyValue.handle);
        }
        mine.Stop();
    };
    std::vector<unsigned char> first, second;
    bool firstSteady = false, secondSteady = false;
    std::thread a(work, "first key", &first, &firstSteady);
    std::thread b(work, "another key", &second, &secondSteady);
    a.join();
    b.join();
    EXPECT_TRUE(firstSteady);
    EXPECT_TRUE(secondSteady);
    EXPECT_NE(first, second);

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
