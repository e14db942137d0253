// ENCRYPT and DECRYPT end to end: the reference host calls them by name through the loaded
// library on all three kinds of first argument, and misbehaves in each way a host may.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "transform/keystream/keystream.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What the transform makes of `text` under `key`, as the library must deliver it: the key
// counts up to its first zero byte and up to KEY_CAPACITY bytes.
Bytes Expected(const std::string& key, const std::string& text) {
    std::string effective = key.substr(0, KEY_CAPACITY);
    Bytes bytes = ToBytes(text);
    CryptBuffer(effective.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

std::string HighKey() {
    return "\xC3\xA9t\xC3\xA9-\x80\xFF\x90";
}
std::string LongKey(size_t length) {
    std::string key;
    for (size_t i = 0; i < length; ++i) key += static_cast<char>('!' + (i * 7) % 90);
    return key;
}

const std::string TEXTS[] = {
    "Attack at dawn",
    "x",
    std::string(5000, 'q') + "tail",
    "bytes \x01\x7F\x80\xFE\xFF high and low",
};

class CryptTest : public LibraryTest {
  protected:
    // The first argument and the key, both fresh: the library transforms a value in place.
    bool Encrypt(const HostValue& first, const std::string& key, const char* name = "ENCRYPT") {
        host.ClearRecords();
        return host.Call(name, first, host.Character(key));
    }

    Bytes Result() {
        EXPECT_TRUE(host.errors.empty()) << "error " << host.errors.front();
        EXPECT_TRUE(host.result.has_value());
        if (host.result) {
            EXPECT_EQ(host.result->type, 'C');
        }
        return host.resultBytes;
    }

    std::vector<int32_t> Errors() { return host.errors; }
};

TEST_F(CryptTest, CharacterValuesRoundTrip) {
    for (const std::string& key :
         {std::string("abc"), std::string("secret key"), HighKey(), LongKey(KEY_CAPACITY)}) {
        for (const std::string& text : TEXTS) {
            SCOPED_TRACE(key.size());
            SCOPED_TRACE(text.substr(0, 20));
            const HostValue value = host.Character(text);
            ASSERT_TRUE(Encrypt(value, key));
            const Bytes encrypted = Result();
            EXPECT_EQ(encrypted, Expected(key, text));
            EXPECT_NE(encrypted, ToBytes(text));
            EXPECT_EQ(host.Bytes(value), encrypted) << "transformed in the argument's own block";

            ASSERT_TRUE(Encrypt(host.Character(encrypted), key, "DECRYPT"));
            EXPECT_EQ(Result(), ToBytes(text));
            ASSERT_TRUE(Encrypt(host.Character(encrypted), key, "ENCRYPT"));
            EXPECT_EQ(Result(), ToBytes(text)) << "ENCRYPT twice restores too";
        }
    }
}

TEST_F(CryptTest, ACharacterValueIsDeliveredAsItsOwnSlot) {
    ApiRequest call{};
    call.code = DISPATCH_CALL;
    call.fn = AddressOf(reinterpret_cast<void*>(host.functions->rows[0].handler));
    call.params.slot[0] = host.Character("own slot");
    call.params.slot[1] = host.Character("key");
    host.Send(&call);
    ASSERT_EQ(host.requests.back().code, SERVICE_RETURN_VALUE);
    EXPECT_EQ(host.requests.back().w0, AddressOf(&call.params.slot[0]));
}

TEST_F(CryptTest, VariablesAreWrittenBackAndReturned) {
    for (const std::string& key : {std::string("abc"), HighKey(), LongKey(700)}) {
        for (const std::string& text : TEXTS) {
            SCOPED_TRACE(text.substr(0, 20));
            host.SetCharacterVariable("greeting", text);
            ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("greeting"), key));
            EXPECT_EQ(Result(), Expected(key, text));
            EXPECT_EQ(host.VariableBytes("greeting"), Expected(key, text));
            EXPECT_EQ(host.requests.front().code, SERVICE_LOAD_VARIABLE);

            ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("greeting", -3), key, "DECRYPT"));
            EXPECT_EQ(Result(), ToBytes(text)) << "any area of 0 or less names a variable";
            EXPECT_EQ(host.VariableBytes("greeting"), ToBytes(text));
        }
    }
}

TEST_F(CryptTest, StoredDataIsReturnedAndTheStoreStaysUnchanged) {
    const std::string record = "HEADER|" + TEXTS[0] + "|" + TEXTS[3] + "|TRAILER";
    host.areas[4].bytes = ToBytes(record);
    const uint32_t offset = 7;
    const uint32_t length = static_cast<uint32_t>(TEXTS[0].size());
    for (const std::string& key : {std::string("abc"), HighKey(), LongKey(KEY_CAPACITY)}) {
        SCOPED_TRACE(key.size());
        const HostValue field = ReferenceHost::StoredRef(4, offset, length);
        ASSERT_TRUE(Encrypt(field, key));
        const Bytes first = Result();
        EXPECT_EQ(first, Expected(key, TEXTS[0]));
        EXPECT_EQ(host.areas[4].bytes, ToBytes(record));
        ASSERT_TRUE(Encrypt(field, key));
        EXPECT_EQ(Result(), first) << "a second call returns the same bytes";

        // The result is a new block of the library's, tagged and still locked.
        uint16_t tag;
        std::memcpy(&tag, host.Address(host.result->handle) - 2, sizeof tag);
        EXPECT_EQ(tag, 14);
    }
    // Decrypting the stored ciphertext gives the text back.
    host.areas[5].bytes = Expected("abc", TEXTS[3]);
    ASSERT_TRUE(Encrypt(ReferenceHost::StoredRef(5, 0, 0 + host.areas[5].bytes.size()), "abc"));
    EXPECT_EQ(Result(), ToBytes(TEXTS[3]));
}

TEST_F(CryptTest, ShortKeysChangeNothing) {
    // Counted up to the first zero byte: "ab\0cdef" is a key of two characters.
    const std::string keys[] = {"", "a", "ab", std::string("ab\0cdef", 7), std::string("\0abc", 4)};
    const std::string text = "left alone";
    host.areas[2].bytes = ToBytes(text);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.size());
        const HostValue value = host.Character(text);
        ASSERT_TRUE(Encrypt(value, key));
        EXPECT_EQ(Result(), ToBytes(text));

        host.SetCharacterVariable("v", text);
        ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("v"), key));
        EXPECT_EQ(Result(), ToBytes(text));
        EXPECT_EQ(host.VariableBytes("v"), ToBytes(text));
        EXPECT_EQ(host.requests[1].code, SERVICE_STORE_VARIABLE) << "written back all the same";

        ASSERT_TRUE(Encrypt(ReferenceHost::StoredRef(2, 0, 10), key));
        EXPECT_EQ(Result(), ToBytes(text));
    }
}

TEST_F(CryptTest, AnEmbeddedZeroEndsTheKey) {
    const std::string text = "embedded zero in the key";
    ASSERT_TRUE(Encrypt(host.Character(text), std::string("abcd\0efgh", 9)));
    EXPECT_EQ(Result(), Expected("abcd", text));
}

TEST_F(CryptTest, KeyBytesPastTheCapacityDoNotCount) {
    const std::string text = "long keys are cut";
    const std::string key = LongKey(KEY_CAPACITY * 3 / 2);
    ASSERT_TRUE(Encrypt(host.Character(text), key));
    const Bytes longResult = Result();
    ASSERT_TRUE(Encrypt(host.Character(text), key.substr(0, KEY_CAPACITY)));
    EXPECT_EQ(Result(), longResult);
    ASSERT_TRUE(Encrypt(host.Character(text), key.substr(0, KEY_CAPACITY - 1)));
    EXPECT_NE(Result(), longResult);
}

// A value passed as its own key shares its block with the key: the key is read as it was
// before the value's bytes changed, whether the run reaches all of it or only its start.
TEST_F(CryptTest, AValueThatIsItsOwnKeyIsReadBeforeItChanges) {
    for (const std::string& text : {std::string("its own key"), LongKey(30), LongKey(3000)}) {
        SCOPED_TRACE(text.size());
        const HostValue value = host.Character(text);
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", value, value));
        EXPECT_EQ(Result(), Expected(text, text));
    }
}

TEST_F(CryptTest, EmptyValuesComeBackAsTheyWere) {
    // Length 0: no byte is read or written, whatever the handle holds.
    for (uint32_t handle : {0u, 9999u, host.AllocHandle(0)}) {
        SCOPED_TRACE(handle);
        HostValue empty{};
        empty.type = TYPE_CHARACTER;
        empty.handle = handle;
        ASSERT_TRUE(Encrypt(empty, "abc"));
        EXPECT_TRUE(Errors().empty());
        ASSERT_TRUE(host.result);
        EXPECT_EQ(host.result->length, 0u);
        EXPECT_EQ(host.result->handle, handle);
    }
}

TEST_F(CryptTest, WrongFirstArgumentsRaise302) {
    HostValue text{};
    text.type = TYPE_TEXT;
    const HostValue values[] = {ReferenceHost::Number(3.5), ReferenceHost::Logical(true),
                                ReferenceHost::Integer(7), text};
    for (const HostValue& value : values) {
        SCOPED_TRACE(value.type);
        ASSERT_TRUE(Encrypt(value, "abc"));
        EXPECT_EQ(Errors(), std::vector<int32_t>{302});
        EXPECT_FALSE(host.result);
    }
}

TEST_F(CryptTest, ANumericVariableRaises302AfterLoadingAndKeepsItsValue) {
    HostValue number = ReferenceHost::Number(42.0);
    host.SetVariable("count", number);
    ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("count"), "abc"));
    EXPECT_EQ(Errors(), std::vector<int32_t>{302});
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[0].code, SERVICE_LOAD_VARIABLE);
    EXPECT_EQ(host.variables["count"].type, 'N');
    EXPECT_EQ(host.variables["count"].number, 42.0);
}

TEST_F(CryptTest, FailedLoadsAndStoresReachTheHostAsTheirMagnitude) {
    host.SetCharacterVariable("v", "some text");
    host.faults.loadResult = -37;
    ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("v"), "abc"));
    EXPECT_EQ(Errors(), std::vector<int32_t>{37});
    EXPECT_EQ(host.VariableBytes("v"), ToBytes("some text"));

    host.faults.loadResult.reset();
    host.faults.storeResult = -5;
    ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("v"), "abc"));
    EXPECT_EQ(Errors(), std::vector<int32_t>{5});
    EXPECT_FALSE(host.result);
    EXPECT_EQ(host.VariableBytes("v"), Expected("abc", "some text"))
        << "the block already holds the transformed bytes";
}

TEST_F(CryptTest, ANegativePositionReachesTheHostAsItIs) {
    host.areas[1].bytes = ToBytes("stored");
    for (const int32_t position : {-1, -7, INT32_MIN}) {
        SCOPED_TRACE(position);
        host.faults.refOffset = position;
        ASSERT_TRUE(Encrypt(ReferenceHost::StoredRef(1, 0, 6), "abc"));
        EXPECT_EQ(Errors(), std::vector<int32_t>{position});
        EXPECT_FALSE(host.result);
    }
}

TEST_F(CryptTest, StoredDataThatCannotBeHadRaises182) {
    host.areas[1].bytes = ToBytes("stored data");
    struct Case {
        const char* name;
        uint32_t readShortBy;
        std::optional<uint32_t> refLength;
    };
    const Case cases[] = {
        {"short read", 1, std::nullopt},
        {"size + 2 wraps", 0, 0xFFFFFFFFu},
        {"size + 2 is 0", 0, 0xFFFFFFFEu},
        {"no block that large", 0, 0xFFFFFF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.faults.readShortBy = c.readShortBy;
        host.faults.refLength = c.refLength;
        ASSERT_TRUE(Encrypt(ReferenceHost::StoredRef(1, 0, 11), "abc"));
        EXPECT_EQ(Errors(), std::vector<int32_t>{182});
        EXPECT_FALSE(host.result);
        EXPECT_EQ(host.areas[1].bytes, ToBytes("stored data"));
    }
}

TEST(CryptFullTable, NoHandleForStoredDataRaises182) {
    ReferenceHost host;
    ASSERT_TRUE(host.Start(DefaultLibraryPath(), 3));  // room for the key and nothing more
    host.areas[1].bytes = ToBytes("stored");
    const HostValue key = host.Character("abc");
    ASSERT_NE(key.handle, 0u);
    host.AllocHandle(1);
    host.ClearRecords();
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::StoredRef(1, 0, 6), key));
    EXPECT_EQ(host.errors, std::vector<int32_t>{182});
    host.Stop();
}

TEST_F(CryptTest, HandlesThatHoldNoDataRaise182) {
    const uint32_t freed = host.AllocHandle(8);
    host.FreeHandle(freed);
    const uint32_t small = host.AllocHandle(3);
    const uint32_t badHandles[] = {0, freed, 255, 60000, small};
    for (uint32_t handle : badHandles) {
        SCOPED_TRACE(handle);
        HostValue bad{};
        bad.type = TYPE_CHARACTER;
        bad.length = 100;
        bad.handle = handle;

        ASSERT_TRUE(Encrypt(bad, "abc"));
        EXPECT_EQ(Errors(), std::vector<int32_t>{182}) << "as the first argument";

        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", host.Character("text"), bad));
        EXPECT_EQ(Errors(), std::vector<int32_t>{182}) << "as the key";

        host.SetVariable("broken", bad);
        ASSERT_TRUE(Encrypt(ReferenceHost::VariableRef("broken"), "abc"));
        EXPECT_EQ(Errors(), std::vector<int32_t>{182}) << "as a loaded variable";
    }
}

using CryptLockTest = ProbeTest;

TEST_F(CryptLockTest, EachCallOnAVariableAddsOneLock) {
    host.SetCharacterVariable("v", "locked text");
    const uint32_t handle = host.variables["v"].handle;
    const ProbeArgs count = ProbeArgsFor(PROBE_LOCK_COUNT, {handle});
    for (uint32_t calls = 1; calls <= 3; ++calls) {
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("v"), host.Character("key")));
        EXPECT_EQ(RunProbe(host, count).answer, calls);
    }
    // The locked block did not move: the variable still reads back.
    EXPECT_EQ(ToText(host.VariableBytes("v")), ToText(Expected("key", "locked text")));
}

// The loaded value is locked before its type is looked at: a variable of another type whose
// handle field names a block of the host's leaves that block with one lock more, and 302.
TEST_F(CryptLockTest, AVariableOfAnotherTypeHasItsHandleLockedBeforeTheRefusal) {
    const uint32_t block = host.AllocHandle(8);
    HostValue number = ReferenceHost::Number(42.0);
    number.handle = block;
    host.SetVariable("count", number);
    host.ClearRecords();
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::VariableRef("count"), host.Character("key")));
    EXPECT_EQ(host.errors, std::vector<int32_t>{302});
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {block})).answer, 1u);
    EXPECT_EQ(host.variables["count"].number, 42.0);
}

// A value's length may use every byte its block holds, and not one more: the block's size is
// asked of the platform (which may hand out more than was asked for), and the value is one
// byte longer than that, or exactly as long.
TEST_F(CryptLockTest, AValueOneByteLongerThanItsBlockRaises182) {
    const std::string text = "0123456789abcdefghij";
    for (const int beyond : {0, 1}) {
        SCOPED_TRACE(beyond);
        const HostValue value = host.Character(text);
        const uint32_t size =
            RunProbe(host, ProbeArgsFor(PROBE_HANDLE_SIZE, {value.handle})).answer;
        ASSERT_GE(size, text.size());
        unsigned char* data = host.Address(value.handle);
        std::memset(data, 'x', size);
        HostValue whole = value;
        whole.length = size + static_cast<uint32_t>(beyond);
        host.ClearRecords();
        ASSERT_TRUE(host.Call("ENCRYPT", whole, host.Character("key")));
        if (beyond == 0) {
            EXPECT_TRUE(host.errors.empty());
            EXPECT_EQ(Bytes(data, data + size), Expected("key", std::string(size, 'x')));
        } else {
            EXPECT_EQ(host.errors, std::vector<int32_t>{182});
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string(size, 'x'))
                << "nothing was transformed";
        }
        host.FreeHandle(value.handle);
    }
}

TEST_F(CryptLockTest, StoredDataComesBackLockedOnce) {
    host.areas[9].bytes = ToBytes("abcdef");
    ASSERT_TRUE(host.Call("ENCRYPT", ReferenceHost::StoredRef(9, 1, 4), host.Character("key")));
    ASSERT_TRUE(host.result);
    EXPECT_EQ(RunProbe(host, ProbeArgsFor(PROBE_LOCK_COUNT, {host.result->handle})).answer, 1u);
}

}  // namespace
