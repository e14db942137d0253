#include "transform/crypt_value.h"

#include <cstring>

#include "frame/handle_table.h"
#include "frame/services.h"
#include "transform/keystream/keystream.h"

namespace {

// The data bytes of a character value. A host may hand over a handle that holds no block, or
// a block shorter than the length it claims: reading or writing there would run through a
// null address or past the block, so the call ends with ERROR_NO_DATA instead. A value of
// length 0 has no bytes, and its handle is not looked at.
unsigned char* CharacterData(uint32_t handle, uint32_t length) {
    if (length == 0) return nullptr;
    unsigned char* data = HandleData(handle, length);
    if (data == nullptr) RaiseError(ERROR_NO_DATA);
    return data;
}

// The key as the transform reads it: measured in the host's block, and its bytes (with the
// terminating zero) copied into the call's own buffer, so that a key sharing its block with the
// value is read as it was before the value's bytes changed.
struct Key {
    static constexpr uint32_t SHORT_COPY_MAX = 16;

    KeystreamKey measured;
    unsigned char bytes[KEY_CAPACITY + 1];

    // Copies the bytes a run of `length` bytes reaches: for a short value, few of a long key.
    void Copy(const unsigned char* from, uint32_t length) {
        const auto keylen = static_cast<uint32_t>(measured.length);
        const uint32_t count = length < keylen ? length : keylen;
        if (count < 4) {
            for (uint32_t i = 0; i < count; ++i) bytes[i] = from[i];
        } else if (count <= SHORT_COPY_MAX) {
            // The call to the C library's copy costs more than a few bytes do: whole words, the
            // first two and the last two (one each below 8 bytes; where they overlap, the same
            // bytes are written twice). They are the words that the transform of a short value,
            // and the key ring of a short key, load the key in, each load then served by one
            // store.
            CopyWord(from, 0);
            if (count >= 8) {
                CopyWord(from, 4);
                CopyWord(from, count - 8);
            }
            CopyWord(from, count - 4);
        } else {
            std::memcpy(bytes, from, count);
        }
        bytes[count] = 0;
    }

    void CopyWord(const unsigned char* from, uint32_t at) { std::memcpy(bytes + at, from + at, 4); }
};

void Transform(const Key& key, unsigned char* data, uint32_t length) {
    if (data != nullptr) CryptMeasured(key.bytes, key.measured, data, static_cast<int32_t>(length));
}

// A failed load or store reaches the host as its magnitude.
[[noreturn]] void RaiseMagnitude(int32_t result) {
    RaiseError(static_cast<int32_t>(0u - static_cast<uint32_t>(result)));
}

// Stored data is read into a new block and returned; the store itself is not written.
void CryptStoredData(const Key& key, const HostLocator* locator, int16_t area) {
    const uint32_t stream = AreaStream(area);
    const int32_t position = RefOffset(locator);
    if (position < 0) RaiseError(position);
    const uint32_t size = RefLength(locator);
    SeekStream(stream, static_cast<uint32_t>(position), 0);
    const uint32_t handle = AllocHandle(size);
    if (handle == 0) RaiseError(ERROR_NO_DATA);
    LockHandle(handle);
    unsigned char* data = HandleAddress(handle);
    if (data == nullptr) RaiseError(ERROR_NO_DATA);
    if (ReadStream(stream, data, size, 1) != size) RaiseError(ERROR_NO_DATA);
    // The host owns the table and may have freed the block, or given its entry to another,
    // while it served the read: the address fetched before is only good if it still names a
    // block of this size.
    if (HandleAddress(handle) != data || HandleSize(handle) < size) RaiseError(ERROR_NO_DATA);
    Transform(key, data, size);
    HostValue result{};
    result.type = TYPE_CHARACTER;
    result.length = size;
    result.handle = handle;
    ReturnValue(&result);  // the block passes to the host, still locked
}

// A variable is loaded, transformed in its own block, written back and returned. The lock
// taken here is kept: the value's block stays in use by the host's result.
void CryptVariable(const Key& key, const HostLocator* locator) {
    HostValue value{};
    const int32_t loaded = LoadVariable(locator, &value);
    if (loaded < 0) RaiseMagnitude(loaded);
    LockHandle(value.handle);
    if (value.type != TYPE_CHARACTER) RaiseError(ERROR_WRONG_TYPE);
    Transform(key, CharacterData(value.handle, value.length), value.length);
    const int32_t stored = StoreVariable(locator, &value);
    if (stored < 0) RaiseMagnitude(stored);
    ReturnValue(&value);
}

}  // namespace

void HC_FASTCALL CryptValue(ParamBlock* params) {
    HostValue* argument = &params->slot[0];
    const HostValue* keyValue = &params->slot[1];

    // The key ends at its first zero byte, or where KEY_CAPACITY bytes of it have been read.
    constexpr uint32_t capacity = KEY_CAPACITY;
    const uint32_t keyLength = keyValue->length < capacity ? keyValue->length : capacity;
    const unsigned char* keyData = CharacterData(keyValue->handle, keyValue->length);
    Key key;
    key.measured = MeasureKey(keyData, static_cast<int32_t>(keyLength));

    switch (argument->type) {
        case TYPE_CHARACTER: {
            // No request reaches the host before the transform: the key's block is still where it
            // was measured.
            unsigned char* data = CharacterData(argument->handle, argument->length);
            key.Copy(keyData, argument->length);
            Transform(key, data, argument->length);
            ReturnValue(argument);
            return;
        }
        case TYPE_REFERENCE: {
            // The host may move or free the key's block while it serves the requests below.
            key.Copy(keyData, KEY_CAPACITY);
            const auto* locator = reinterpret_cast<const HostLocator*>(argument);
            const int16_t area = LocatorArea(locator);
            if (area > 0) {
                CryptStoredData(key, locator, area);
            } else {
                CryptVariable(key, locator);
            }
            return;
        }
        default:
            RaiseError(ERROR_WRONG_TYPE);
    }
}
