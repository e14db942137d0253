// Windows of a run: bytes [offset, offset + count) transformed exactly as in the whole run. The
// bytes from `offset` on behave as a run of their own: the same distance to the end in every
// byte, seeded with where the keystream stands at `offset`. Only the key differs, entering at its
// position there; up to the key's next start those bytes take the scalar update, and from there
// the route takes them with the key from its start.
//
// Where the keystream stands at `offset` is found without transforming the bytes before it.
// While the dividend stays in [0, STREAM_MODULUS) (the opening, and the first bytes of runs near
// 2^31 bytes whose sums may wrap) the general update is followed byte by byte; that is at most
// STREAM_MODULUS bytes. From the carried form on, s - 1 only gains (i - length) per byte modulo
// STREAM_MODULUS, so the gain over any number of bytes is one sum in 64 bits.
#include <cstdint>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/route.h"
#include "transform/keystream/scalar.h"
#include "transform/keystream/units.h"
#include "transform/keystream/weight.h"

namespace {

// s - 1 of byte `index` - 1 of the run (its seed's at index 0), without transforming anything.
int32_t KeystreamRestBefore(const KeystreamRun& run, int32_t index) {
    constexpr int32_t m = STREAM_MODULUS;
    int32_t rest = run.seedRest;
    int32_t i = 0;
    for (; i < index; ++i) {
        const int32_t back = i - run.length;
        if (rest <= 0 && back >= CARRY_BACK_MIN) break;
        const int32_t dividend =
            static_cast<int32_t>(static_cast<uint32_t>(back) + static_cast<uint32_t>(rest));
        rest = dividend >= 0 && dividend < m ? dividend : dividend % m;
    }
    if (i == index) return rest;
    // The sum of (j - length) for j from i to index - 1. Both products stay below 2^62:
    // (i + index - 1) * n is below index^2, and n * length below 2^31 * 2^31.
    const int64_t n = static_cast<int64_t>(index) - i;
    const int64_t gain = (static_cast<int64_t>(i) + index - 1) * n / 2 - n * run.length;
    int64_t carried = (rest + gain % m) % m;
    if (carried > 0) carried -= m;
    return static_cast<int32_t>(carried);
}

// The window on `path`, its key summed through `sumUnits`.
void Window(KeystreamPath path, int32_t sumUnits, unsigned char* data, const char* key,
            int32_t length, int32_t offset, int32_t count) {
    if (length <= 0 || offset < 0 || offset >= length || count <= 0) return;
    if (count > length - offset) count = length - offset;
    KeystreamRun run = RunOf(data, key, length, sumUnits);
    if (offset > 0) {
        run.seedRest = KeystreamRestBefore(run, offset);
        run.length = length - offset;
    }
    const int32_t keyPos = offset % (run.keylen + 1);
    if (keyPos != 0) {
        const int32_t toKeyStart = run.keylen + 1 - keyPos;
        const int32_t head = toKeyStart < count ? toKeyStart : count;
        KeystreamCursor cursor = StartCursor(run);
        cursor.keyPos = keyPos;
        KeystreamOpening(run, &cursor, head);
        KeystreamCarry(run, &cursor, head);
        if (head == count) return;
        run.data += head;
        run.length -= head;
        run.seedRest = cursor.rest;
        count -= head;
    }
    RunRoute(run, count, path, BuiltInUnits(), BuiltInModulus{});
}

}  // namespace

void ApplyKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                              int32_t length, int32_t offset, int32_t count) {
    Window(KeystreamPathAvailable(path) ? path : KEYSTREAM_SCALAR,
           ProcessorUnits() & UnitsUpTo(path), data, key, length, offset, count);
}

void ApplyKeystreamWindow(unsigned char* data, const char* key, int32_t length, int32_t offset,
                          int32_t count) {
    if (count <= 0) return;
    const int32_t units = BuiltInUnits();
    const KeystreamPath path = PathFor(count, units);
    Window(path, units & UnitsUpTo(path), data, key, length, offset, count);
}
