// Fixtures that start the reference host on the built library (or on the probe library, a
// copy of it with one more, test-only, function).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/reference_host.h"
#include "tests/support/probe.h"

std::string ProbeLibraryPath();

struct ProbeOutcome {
    bool reachedAfter;  // the probe went on past its operation
    uint32_t answer;    // what the operation returned
};

// The probe's argument record for `op`: `words` fill its first words (five at most) and every
// other field is zero. Operations that read `number` or `text` have them set on the result.
ProbeArgs ProbeArgsFor(ProbeOp op, const std::vector<uint32_t>& words = {});

// Runs one probe operation, with `second` as the probe's second argument.
ProbeOutcome RunProbe(ReferenceHost& host, const ProbeArgs& args,
                      const HostValue& second = HostValue{});
// The same with the probe's arguments already in a block of the host's (for tests that need
// the handle table in a given state while the probe runs).
HostValue ProbeArgsValue(ReferenceHost& host, const ProbeArgs& args);
ProbeOutcome RunProbe(ReferenceHost& host, const HostValue& probe,
                      const HostValue& second = HostValue{});

// The records the host received before the probe's closing mark.
std::vector<ServiceRecord> RequestsBeforeMark(const ReferenceHost& host);

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { StartHost(DefaultLibraryPath()); }
    void TearDown() override { host.Stop(); }
    void StartHost(const std::string& path, uint16_t handles = 256, uint16_t slots = 64);

    ReferenceHost host;
};

class ProbeTest : public LibraryTest {
  protected:
    void SetUp() override { StartHost(ProbeLibraryPath()); }
};
