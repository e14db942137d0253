// Requests from the library to the host: what each wrapper sends, results of each type, and
// the abandonment of a call, also inside a nested DispatchAPI.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using ServiceCallsTest = ProbeTest;

// Makes the library send service requests and checks both ends of the exchange. RunProbe calls the
// probe with an operation and its words; the library builds a request block, the host records it
// and lets onService look at it or change it, and the wrapper then either returns to the probe or
// abandons the call. The host's requests, result and errors show what arrived, while reachedAfter
// and answer show how control came back. Tests that need an unusual host, such as a tiny table or
// no callback, start their own and stop it themselves.
struct WrapperCase {
    const char* name;
    ProbeOp op;
    // May hold more words than the block has room for: Service35 takes five, of which four travel
    // in w0 to w3 and the fifth is reached through w5.
    std::vector<uint32_t> args;
    uint32_t code;
    std::vector<uint32_t> sent;  // w0, w1, w2, w3 as the host must see them
};

// Words not named for a service are 0: the block is built fresh for every request.
const WrapperCase WRAPPERS[] = {
    {"AreaStream", PROBE_AREA_STREAM, {0xFFFFFFF9u}, 23, {0xFFFFFFF9u, 0, 0, 0}},
    {"SeekStream", PROBE_SEEK_STREAM, {5, 1000, 0}, 34, {5, 1000, 0, 0}},
    {"ReadStream", PROBE_READ_STREAM, {5, 0, 0, 1}, 33, {5, 0, 0, 1}},
    {"Service85", PROBE_SERVICE_85, {1, 2}, 85, {1, 2, 0, 0}},
    {"Service10", PROBE_SERVICE_10, {0xCAFEu}, 10, {0xCAFEu, 0, 0, 0}},
    {"Service120", PROBE_SERVICE_120, {7}, 120, {7, 0, 0, 0}},
    {"Service27", PROBE_SERVICE_27, {1, 2, 3}, 27, {1, 2, 3, 0}},
    {"Service31", PROBE_SERVICE_31, {4, 5, 6}, 31, {4, 5, 6, 0}},
    {"Service32", PROBE_SERVICE_32, {7, 8}, 32, {7, 8, 0, 0}},
    {"Service36", PROBE_SERVICE_36, {9, 10}, 36, {9, 10, 0, 0}},
    {"Service37", PROBE_SERVICE_37, {11, 12}, 37, {11, 12, 0, 0}},
    {"Service35", PROBE_SERVICE_35, {1, 2, 3, 4, 0x5555u}, 35, {1, 2, 3, 4}},
};

TEST_F(ServiceCallsTest, EachWrapperSendsOneBlockWithItsCodeAndWords) {
    for (const WrapperCase& c : WRAPPERS) {
        SCOPED_TRACE(c.name);
        uint32_t fifth = 0;
        host.onService = [&](ReferenceHost&, ServiceRequest& block) {
            // w5 holds an address in the library's memory, so the value is copied while the
            // request is being answered and not looked up afterwards.
            if (block.code == SERVICE_35) fifth = *PointerAt<uint32_t>(block.w5);
            // Checking the code keeps the hook away from other requests of the probe. The record
            // made on arrival keeps the original w0, which is why the sent words can still be
            // compared below.
            if (block.code == c.code) block.w0 = 0x600D;  // the wrapper returns the host's answer
        };
        const ProbeOutcome outcome = RunProbe(host, ProbeArgsFor(c.op, c.args));
        const std::vector<ServiceRecord> sent = RequestsBeforeMark(host);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ((std::vector<uint32_t>{sent[0].w0, sent[0].w1, sent[0].w2, sent[0].w3}), c.sent);
        EXPECT_TRUE(outcome.reachedAfter);
        EXPECT_EQ(outcome.answer, 0x600Du);
        if (c.code == SERVICE_35) {
            EXPECT_EQ(fifth, 0x5555u) << "w5 points at the fifth argument";
        }
    }
}

TEST_F(ServiceCallsTest, LocatorWrappersSendTheLocatorsAddress) {
    const HostValue locator = ReferenceHost::StoredRef(3, 10, 20);
    const ProbeOp ops[] = {PROBE_REF_OFFSET, PROBE_REF_LENGTH, PROBE_LOAD_VARIABLE,
                           PROBE_STORE_VARIABLE};
    // Paired with ops by index: loading is 30 and storing is 29, so the last two are not in rising
    // order.
    const uint32_t codes[] = {25, 26, 30, 29};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(codes[i]);
        // Stays empty if the expected code never arrives, which the assertion after the call then
        // reports.
        std::optional<HostLocator> seen;
        host.onService = [&](ReferenceHost& h, ServiceRequest& block) {
            // The answer has replaced w0 by now: look at the block as it arrived.
            if (block.code == codes[i]) seen = *PointerAt<const HostLocator>(h.requests.back().w0);
        };
        host.faults.loadResult = -1;
        host.faults.storeResult = -1;
        RunProbe(host, ProbeArgsFor(ops[i]), locator);
        const std::vector<ServiceRecord> sent = RequestsBeforeMark(host);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, codes[i]);
        ASSERT_TRUE(seen);
        // Compares contents and not addresses, so the library is free to point at a copy of the
        // locator.
        EXPECT_EQ(std::memcmp(&*seen, &locator, sizeof locator), 0);
        if (codes[i] >= 29) {
            EXPECT_NE(sent[0].w1, 0u) << "and the address of a value";
        }
    }
}

TEST_F(ServiceCallsTest, RaisingAnErrorNeverReturns) {
    for (ProbeOp op : {PROBE_RAISE_ERROR, PROBE_RAISE_ERROR2}) {
        SCOPED_TRACE(op);
        // 0xFFFFFF38 is -200 when read as a signed 32-bit number, the form in which the host lists
        // errors.
        const ProbeOutcome outcome = RunProbe(host, ProbeArgsFor(op, {0xFFFFFF38u}));
        EXPECT_FALSE(outcome.reachedAfter);
        // Just one request: nothing follows the error, not even the probe's mark. The second round
        // also relies on RunProbe starting with empty records.
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(host.requests[0].code, op == PROBE_RAISE_ERROR ? 83u : 84u);
        EXPECT_EQ(host.errors, std::vector<int32_t>{-200});
    }
}

TEST_F(ServiceCallsTest, RaisingAnErrorNeverReturnsEvenIfTheHostClearsTheCode) {
    // The next test shows calls ending because of the code found in the block on return. Raising
    // an error must not depend on that code, or this hook would let the probe run on.
    host.onService = [](ReferenceHost&, ServiceRequest& block) { block.code = 0; };
    EXPECT_FALSE(RunProbe(host, ProbeArgsFor(PROBE_RAISE_ERROR, {5})).reachedAfter);
}

TEST_F(ServiceCallsTest, AHostThatTurnsTheCodeIntoAnErrorEndsTheCall) {
    for (uint32_t code : {83u, 84u}) {
        for (const WrapperCase& c : WRAPPERS) {
            SCOPED_TRACE(c.name);
            // At 0 the fault strikes the first request, so the wrapper under test is the one that
            // gets 83 or 84 back.
            host.faults.rewriteAfter = 0;
            host.faults.rewriteCode = code;
            EXPECT_FALSE(RunProbe(host, ProbeArgsFor(c.op, c.args)).reachedAfter);
            EXPECT_EQ(host.requests.size(), 1u);
        }
    }
    // Switches the fault off, so that the last run shows whether the abandoned calls left anything
    // behind on this thread.
    host.faults.rewriteAfter.reset();
    EXPECT_TRUE(RunProbe(host, ProbeArgsFor(PROBE_SERVICE_10)).reachedAfter)
        << "the next request on the thread works normally";
}

// Fills the stack below the caller with a pattern, so that a result record that the library
// builds on its stack without clearing it reaches the host with the pattern in its other
// fields, instead of whatever zeros happened to lie there.
[[gnu::noinline]] void PoisonStack() {
    // Volatile makes the compiler keep writes to an array that nobody reads. The area is given up
    // on return but its bytes stay, and later calls build their frames over them.
    volatile unsigned char area[32 * 1024];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xA5;
}

// Goes field by field so that a failure names the field at fault. The number is compared by its
// bytes, since == would take -0.0 for 0.0.
void ExpectRecord(const HostValue& got, const HostValue& want) {
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.reserved1, want.reserved1);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.integer, want.integer);
    EXPECT_EQ(std::memcmp(&got.number, &want.number, sizeof got.number), 0)
        << "number " << got.number << ", expected " << want.number;
    EXPECT_EQ(got.wide, want.wide);
    EXPECT_EQ(got.handle, want.handle);
    EXPECT_EQ(got.reserved32, want.reserved32);
}

struct ResultCase {
    const char* name;
    ProbeArgs args;
    HostValue sent;  // every field, the ones the type does not use zero
};

std::vector<ResultCase> ResultCases() {
    std::vector<ResultCase> cases;
    HostValue integer{};
    integer.type = 'I';
    integer.width = 11;
    integer.integer = -2;
    // 0xFFFFFFFE is -2 as a signed 32-bit integer; the second word is the width.
    cases.push_back({"integer", ProbeArgsFor(PROBE_RETURN_INTEGER, {0xFFFFFFFEu, 11}), integer});

    ProbeArgs numberArgs = ProbeArgsFor(PROBE_RETURN_NUMBER, {20, 4});
    // A double does not fit the 32-bit argument words and has a field of its own. -1.25 is exact
    // in binary, so the comparison by bytes is fair.
    numberArgs.number = -1.25;
    HostValue number{};
    number.type = 'N';
    number.width = 20;
    number.length = 4;
    number.number = -1.25;
    cases.push_back({"number", numberArgs, number});

    HostValue wide{};
    wide.type = 'Y';
    wide.width = 8;
    wide.wide = 0x0123456789ABCDEFll;
    // The 64-bit value travels as two words, low half first: 0x89ABCDEF, then 0x01234567.
    cases.push_back({"wide", ProbeArgsFor(PROBE_RETURN_WIDE, {8, 0x89ABCDEFu, 0x01234567u}), wide});

    HostValue logical{};
    logical.type = 'L';
    logical.length = 1;
    // The truth value is sent in length, as 1 and not as the flag that was given; integer stays 0.
    cases.push_back({"logical", ProbeArgsFor(PROBE_RETURN_LOGICAL, {0x80000000u}), logical});
    return cases;
}

TEST_F(ServiceCallsTest, ResultWrappersFillExactlyTheirFields) {
    for (const ResultCase& c : ResultCases()) {
        SCOPED_TRACE(c.name);
        // Has to come directly before the run, because other calls in between could overwrite the
        // pattern with values of their own.
        PoisonStack();
        RunProbe(host, c.args);
        ASSERT_TRUE(host.result);
        ExpectRecord(*host.result, c.sent);
    }
}

TEST_F(ServiceCallsTest, LogicalResultsAreZeroOrOne) {
    // 0x80000000 and 0x100 are here for their zero low byte: a flag narrowed to 8 bits before the
    // test against zero would come out as 0.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},           {1, 1},           {2, 1},
                                                   {0x80000000u, 1}, {0xFFFFFFFFu, 1}, {0x100u, 1}};
    for (auto [flag, expected] : cases) {
        SCOPED_TRACE(flag);
        RunProbe(host, ProbeArgsFor(PROBE_RETURN_LOGICAL, {flag}));
        ASSERT_TRUE(host.result);
        EXPECT_EQ(host.result->type, 'L');
        EXPECT_EQ(host.result->length, expected);
    }
}

TEST_F(ServiceCallsTest, StringResultsCarryTheirTerminator) {
    for (const char* text : {"", "hello, host"}) {
        SCOPED_TRACE(text);
        ProbeArgs args = ProbeArgsFor(PROBE_RETURN_STRING);
        std::strcpy(args.text, text);
        RunProbe(host, args);
        ASSERT_TRUE(host.result);
        EXPECT_EQ(host.result->type, 'H');
        // The length leaves out the terminator while the block must have room for it: "hello,
        // host" has length 11 and needs at least 12 bytes. The empty string still gets a block, of
        // at least one byte.
        EXPECT_EQ(host.result->length, std::strlen(text));
        const unsigned char* data = host.Address(host.result->handle);
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(data), text);
        ProbeArgs size = ProbeArgsFor(PROBE_HANDLE_SIZE, {host.result->handle});
        EXPECT_GE(RunProbe(host, size).answer, std::strlen(text) + 1);
    }
}

TEST(ServiceCallsFullTable, AStringWithNoRoomSendsNothingAndReturnsZero) {
    ReferenceHost host;
    ASSERT_TRUE(host.Start(ProbeLibraryPath(), 2));  // entry 1 only: the probe's own arguments
    ProbeArgs args = ProbeArgsFor(PROBE_RETURN_STRING);
    std::strcpy(args.text, "no room");
    const ProbeOutcome outcome = RunProbe(host, args);
    // Lack of room is an ordinary failure: the wrapper returns 0 and the probe carries on, unlike
    // a raised error, which ends the call.
    EXPECT_TRUE(outcome.reachedAfter);
    EXPECT_EQ(outcome.answer, 0u);
    EXPECT_FALSE(host.result);
    EXPECT_TRUE(RequestsBeforeMark(host).empty());
    host.Stop();
}

TEST(ServiceCallsNoCallback, TheCallIsAbandonedAndTheHostReceivesNothing) {
    ReferenceHost host;
    ASSERT_TRUE(host.Start(ProbeLibraryPath()));
    const uint32_t callback = 0;
    host.Request(DISPATCH_INIT, AddressOf(host.handles), AddressOf(host.slots));
    ApiRequest init{};
    init.code = DISPATCH_INIT;
    // The request is filled in by hand because fn, which carries the host's callback at
    // initialisation, has to be 0 here. It takes the place of the callback registered before.
    init.fn = callback;
    init.arg0 = AddressOf(host.handles);
    init.arg1 = AddressOf(host.slots);
    host.Send(&init);
    // With nowhere to send the request, the library gives up the call as it does after an error,
    // and does not jump through a null address.
    EXPECT_FALSE(RunProbe(host, ProbeArgsFor(PROBE_SERVICE_10)).reachedAfter);
    EXPECT_TRUE(host.requests.empty());
    host.Stop();
}

TEST_F(ServiceCallsTest, AnAbandonedNestedCallLandsInTheInnerDispatch) {
    // The host answers the outer probe's Service10 by calling the probe again, nested; the
    // inner call raises an error. The outer call must carry on after its request.
    bool nestedReturned = false;
    host.onService = [&](ReferenceHost& h, ServiceRequest& block) {
        // The hook also runs for requests of the nested call. Letting only the outer one through,
        // Service10 with word 1, keeps it from nesting again.
        if (block.code != SERVICE_10 || block.w0 != 1) return;
        const HostValue probe = ProbeArgsValue(h, ProbeArgsFor(PROBE_RAISE_ERROR, {77}));
        // A failed assertion inside a lambda leaves only the lambda, so nestedReturned is what
        // tells the test that the inner call came back.
        ASSERT_TRUE(h.Call("PROBE", probe, HostValue{}));
        nestedReturned = true;
        // Written after the nested call, so the outer wrapper returns 0xABCD only if its own block
        // survived the inner abandonment.
        block.w0 = 0xABCD;
    };
    const ProbeOutcome outcome = RunProbe(host, ProbeArgsFor(PROBE_SERVICE_10, {1}));
    EXPECT_TRUE(nestedReturned);
    EXPECT_TRUE(outcome.reachedAfter);
    EXPECT_EQ(outcome.answer, 0xABCDu);
    EXPECT_EQ(host.errors, std::vector<int32_t>{77});

    host.onService = nullptr;
    // A plain request afterwards shows that the nested call left the thread able to make and
    // finish calls.
    EXPECT_TRUE(RunProbe(host, ProbeArgsFor(PROBE_SERVICE_10, {2})).reachedAfter);
}

TEST_F(ServiceCallsTest, ReturnValueDeliversTheAddressItIsGiven) {
    const HostValue value = host.Character("as given");
    uint32_t delivered = 0;
    host.onService = [&](ReferenceHost&, ServiceRequest& block) {
        if (block.code == SERVICE_RETURN_VALUE) delivered = block.w0;
    };
    // Built by hand instead of through Call, because the test needs the address of the parameter
    // slot that the library receives.
    ApiRequest call{};
    call.code = DISPATCH_CALL;
    call.fn = AddressOf(reinterpret_cast<void*>(host.functions->rows[2].handler));
    call.params.slot[0] = ProbeArgsValue(host, ProbeArgsFor(PROBE_RETURN_VALUE));
    call.params.slot[1] = value;
    host.Send(&call);
    // The very address of the slot must arrive, not that of a copy, so call has to outlive the
    // request.
    EXPECT_EQ(delivered, AddressOf(&call.params.slot[1]));
    EXPECT_EQ(ToText(host.resultBytes), "as given");
}

}  // namespace
