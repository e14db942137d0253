// Several host threads at once, each with its own host and tables, calling ENCRYPT and DECRYPT
// on all three kinds of argument, with calls nested inside service requests and calls that the
// host makes the library abandon. Every result is compared with the reference transform, so a
// thread that saw another thread's tables, callback or escape point would show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/reference_host.h"
#include "transform/keystream/reference.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int THREADS = 4;
constexpr int ROUNDS = 1500;

Bytes Crypt(const std::string& key, Bytes data) {
    ReferenceCryptBuffer(key.c_str(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

struct Worker {
    int id;
    std::mt19937 random;
    ReferenceHost host;
    std::vector<std::string> failures;
    int calls = 0;

    explicit Worker(int number) : id(number), random(1000u + static_cast<unsigned>(number)) {}

    void Fail(const std::string& what) {
        if (failures.size() < 20) failures.push_back("thread " + std::to_string(id) + ": " + what);
    }
    void Expect(bool holds, const std::string& what) {
        if (!holds) Fail(what);
    }

    // Text without zero bytes (so that a second pass restores it), and a key of 3 or more.
    Bytes Text() {
        Bytes text(1 + random() % 300);
        for (unsigned char& byte : text) byte = static_cast<unsigned char>(1 + random() % 255);
        return text;
    }
    std::string Key() {
        std::string key = "t" + std::to_string(id) + "-";
        for (uint32_t n = random() % 12; n > 0; --n) key += static_cast<char>('!' + random() % 90);
        return key;
    }
    const char* Name() { return random() % 2 == 0 ? "ENCRYPT" : "DECRYPT"; }

    // Calls the function and checks that the host got exactly `expected` back and no error.
    void CallExpecting(const HostValue& first, const std::string& key, const Bytes& expected,
                       const std::string& what) {
        host.ClearRecords();
        ++calls;
        Expect(host.Call(Name(), first, host.Character(key)), what + ": not called");
        Expect(host.errors.empty(), what + ": error raised");
        Expect(host.result.has_value() && host.resultBytes == expected, what + ": wrong bytes");
    }

    void CharacterRound() {
        const Bytes text = Text();
        const std::string key = Key();
        const HostValue value = host.Character(text);
        CallExpecting(value, key, Crypt(key, text), "character value");
        CallExpecting(host.Character(host.resultBytes), key, text, "character value, back");
    }

    void VariableRound() {
        const Bytes text = Text();
        const std::string key = Key();
        host.SetVariable("v", host.Character(text));
        CallExpecting(ReferenceHost::VariableRef("v"), key, Crypt(key, text), "variable");
        Expect(host.VariableBytes("v") == Crypt(key, text), "variable not written back");
        CallExpecting(ReferenceHost::VariableRef("v"), key, text, "variable, back");
    }

    void StoredRound() {
        const Bytes text = Text();
        const std::string key = Key();
        const uint32_t offset = random() % static_cast<uint32_t>(text.size());
        const uint32_t length = random() % static_cast<uint32_t>(text.size() - offset + 1);
        host.areas[7].bytes = text;
        const Bytes field(text.begin() + offset, text.begin() + offset + length);
        CallExpecting(ReferenceHost::StoredRef(7, offset, length), key, Crypt(key, field),
                      "stored data");
        Expect(host.areas[7].bytes == text, "stored data changed");
    }

    // While the host serves the outer call's first request, it calls the function again: the
    // inner call finishes (or is abandoned) on its own, and the outer call goes on after it.
    void NestedRound() {
        const Bytes outerText = Text();
        const Bytes innerText = Text();
        const std::string outerKey = Key();
        const std::string innerKey = Key();
        const bool innerAbandoned = random() % 2 == 0;
        host.SetVariable("outer", host.Character(outerText));
        const HostValue innerKeyValue = host.Character(innerKey);
        const HostValue innerValue = host.Character(innerText);
        bool nested = false;
        host.onService = [&](ReferenceHost& self, ServiceRequest& block) {
            if (nested || block.code != SERVICE_LOAD_VARIABLE) return;
            nested = true;
            const auto outerRequests = self.requests;
            self.ClearRecords();
            if (innerAbandoned) {
                // A number where a character value belongs: the inner call is abandoned.
                self.Call(Name(), ReferenceHost::Integer(5), innerKeyValue);
                Expect(self.errors == std::vector<int32_t>{302}, "nested call not abandoned");
                Expect(!self.result.has_value(), "abandoned nested call returned");
            } else {
                self.Call(Name(), innerValue, innerKeyValue);
                Expect(self.errors.empty() && self.result.has_value() &&
                           self.resultBytes == Crypt(innerKey, innerText),
                       "nested call: wrong bytes");
            }
            self.ClearRecords();
            self.requests = outerRequests;
        };
        CallExpecting(ReferenceHost::VariableRef("outer"), outerKey, Crypt(outerKey, outerText),
                      innerAbandoned ? "outer call around an abandoned one" : "outer call");
        host.onService = nullptr;
        Expect(nested, "no nested call made");
    }

    // The host fails a request; the call is abandoned, and the next one works.
    void AbandonedRound() {
        const Bytes text = Text();
        const std::string key = Key();
        host.SetVariable("v", host.Character(text));
        const int32_t code = -static_cast<int32_t>(1 + random() % 500);
        switch (random() % 3) {
            case 0:
                host.faults.loadResult = code;
                break;
            case 1:
                host.faults.storeResult = code;
                break;
            default:
                host.faults.rewriteAfter = 0;  // the load request turns into an error report
                break;
        }
        host.ClearRecords();
        ++calls;
        host.Call(Name(), ReferenceHost::VariableRef("v"), host.Character(key));
        Expect(!host.result.has_value(), "abandoned call returned a value");
        Expect(host.errors.size() <= 1, "more than one error");
        host.faults = HostFaults{};
        host.SetVariable("v", host.Character(text));
        CallExpecting(ReferenceHost::VariableRef("v"), key, Crypt(key, text), "after abandonment");
    }

    // Gives back every block, so that the table never fills.
    void FreeAll() {
        host.variables.clear();
        for (uint32_t handle = 1; handle < host.handles->capacity; ++handle) {
            if (LoadWord(HandleEntryAddress(host.handles, handle)) != 0) host.FreeHandle(handle);
        }
        Expect(host.handles->hint == 1, "hint did not come back to 1");
    }

    void Run() {
        std::string error;
        if (!host.Start(DefaultLibraryPath(), 256, 64, 1, &error)) {
            Fail("cannot start: " + error);
            return;
        }
        for (int round = 0; round < ROUNDS; ++round) {
            switch (random() % 5) {
                case 0:
                    CharacterRound();
                    break;
                case 1:
                    VariableRound();
                    break;
                case 2:
                    StoredRound();
                    break;
                case 3:
                    NestedRound();
                    break;
                default:
                    AbandonedRound();
                    break;
            }
            FreeAll();
        }
        host.Stop();
    }
};

TEST(ThreadStressTest, ThreadsWithTheirOwnTablesNeverSeeEachOther) {
    if (const char* reason = std::getenv("HOSTCRYPT_SINGLE_THREAD_ONLY")) {
        GTEST_SKIP() << "one thread per process only: " << reason;
    }
    // One reference for the whole test, so that no thread's Stop unloads the library under
    // the others.
    HostLibrary kept;
    std::string error;
    ASSERT_TRUE(OpenHostLibrary(&kept, DefaultLibraryPath(), &error)) << error;

    std::vector<Worker> workers;
    workers.reserve(THREADS);
    for (int i = 0; i < THREADS; ++i) workers.emplace_back(i);
    std::vector<std::thread> threads;
    for (Worker& worker : workers) threads.emplace_back([&worker] { worker.Run(); });
    for (std::thread& thread : threads) thread.join();

    for (const Worker& worker : workers) {
        for (const std::string& failure : worker.failures) ADD_FAILURE() << failure;
        EXPECT_GE(worker.calls, ROUNDS) << "thread " << worker.id;
    }
    CloseHostLibrary(&kept);
}

}  // namespace
