/*
 * Starts the host on a chosen library and runs single probe operations through it. An argument
 * record is packed into a character value and passed to PROBE, and the outcome is then read from
 * the requests the host recorded. Those records last until the next ClearRecords, so
 * RequestsBeforeMark has to be called before another run.
 */
#include "tests/support/host_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

std::string ProbeLibraryPath() {
    if (const char* path = std::getenv("HOSTCRYPT_PROBE_LIBRARY")) return path;
    return HOSTCRYPT_PROBE_PATH;
}

void LibraryTest::StartHost(const std::string& path, uint16_t handles, uint16_t slots) {
    std::string error;
    ASSERT_TRUE(host.Start(path, handles, slots, 1, &error)) << error;
}

ProbeArgs ProbeArgsFor(ProbeOp op, const std::vector<uint32_t>& words) {
    ProbeArgs args{};
    args.op = op;
    // A sixth word fails the test without stopping it, so the copy below is capped to stay inside
    // w.
    EXPECT_LE(words.size(), std::size(args.w)) << "the probe takes five words";
    std::copy_n(words.begin(), std::min(words.size(), std::size(args.w)), args.w);
    return args;
}

HostValue ProbeArgsValue(ReferenceHost& host, const ProbeArgs& args) {
    std::vector<unsigned char> bytes(sizeof args);
    std::memcpy(bytes.data(), &args, sizeof args);
    return host.Character(bytes);
}

ProbeOutcome RunProbe(ReferenceHost& host, const ProbeArgs& args, const HostValue& second) {
    const HostValue probe = ProbeArgsValue(host, args);
    const ProbeOutcome outcome = RunProbe(host, probe, second);
    // Only this overload frees the probe block; callers of the other one keep theirs.
    host.FreeHandle(probe.handle);
    return outcome;
}

ProbeOutcome RunProbe(ReferenceHost& host, const HostValue& probe, const HostValue& second) {
    host.ClearRecords();
    EXPECT_TRUE(host.Call("PROBE", probe, second));
    for (const ServiceRecord& record : host.requests) {
        if (record.code == SERVICE_85 && record.w0 == PROBE_MARK) return {true, record.w1};
    }
    // No mark means the operation never came back to the probe.
    return {false, 0};
}

std::vector<ServiceRecord> RequestsBeforeMark(const ReferenceHost& host) {
    std::vector<ServiceRecord> records;
    for (const ServiceRecord& record : host.requests) {
        if (record.code == SERVICE_85 && record.w0 == PROBE_MARK) break;
        records.push_back(record);
    }
    return records;
}
