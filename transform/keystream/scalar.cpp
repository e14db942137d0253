// The scalar path.
//
// Write r = s - 1 and back = i - length (always negative). The update is
//     r' = (back + r) rem STREAM_MODULUS.
// While back + r >= 0 it is below the modulus, so r' = back + r: the first bytes of a short run
// with a large seed need no division. Once back + r < 0, r' lies in (-STREAM_MODULUS, 0], so
// back + r' < 0 again: from then on r' is back + r brought into (-STREAM_MODULUS, 0], and back
// itself, carried modulo STREAM_MODULUS as `step`, grows by one per byte. Each byte then costs
// two additions and two conditional corrections. The one exception is a run so long (within
// STREAM_MODULUS of 2^31 bytes) that back + r can fall below -2^31 and wrap to a positive
// dividend; there the first bytes take the general update, division included, until back is
// large enough that no sum can wrap.
#include "transform/keystream/scalar.h"

namespace {

// Signed 32-bit arithmetic that wraps as two's complement, without undefined behaviour.
int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// r + step brought into (-STREAM_MODULUS, 0], both in that range; never overflows.
int32_t CarryRest(int32_t rest, int32_t step) {
    return rest <= -STREAM_MODULUS - step ? rest + (step + STREAM_MODULUS) : rest + step;
}
int32_t NextStep(int32_t step) {
    return step == 0 ? 1 - STREAM_MODULUS : step + 1;
}

}  // namespace

KeystreamCursor StartCursor(const KeystreamRun& run) {
    KeystreamCursor cursor;
    cursor.index = 0;
    cursor.rest = run.seedRest;
    cursor.step = 0;
    cursor.keyPos = 0;
    return cursor;
}

void KeystreamOpening(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end) {
    // The run's fields in locals: a byte stored through `data` could alias them otherwise, and
    // each would be read again for every byte. Spans end at the key's terminating zero, so the
    // key position needs no test per byte.
    unsigned char* const data = run.data;
    const unsigned char* const key = run.key;
    const int32_t keylen = run.keylen;
    const int32_t length = run.length;
    int32_t i = cursor->index;
    int32_t rest = cursor->rest;
    int32_t p = cursor->keyPos;
    bool carried = false;
    while (i < end && !carried) {
        const int32_t spanEnd = end - i < keylen + 1 - p ? end : i + (keylen + 1 - p);
        const int32_t start = i;
        for (; i < spanEnd; ++i) {
            const int32_t back = i - length;
            if (rest <= 0 && back >= CARRY_BACK_MIN) {
                carried = true;
                break;
            }
            const int32_t dividend = Add(back, rest);
            rest =
                dividend >= 0 && dividend < STREAM_MODULUS ? dividend : dividend % STREAM_MODULUS;
            KeystreamMix(&data[i], key[p + (i - start)], rest + 1);
        }
        p += i - start;
        if (p > keylen) p = 0;
    }
    cursor->index = i;
    cursor->rest = rest;
    cursor->keyPos = p;
    if (rest <= 0 && i - length >= CARRY_BACK_MIN) cursor->step = (i - length) % STREAM_MODULUS;
}

void KeystreamCarry(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end) {
    const int32_t keylen = run.keylen;
    int32_t i = cursor->index;
    int32_t rest = cursor->rest;
    int32_t step = cursor->step;
    int32_t p = cursor->keyPos;
    while (i < end) {
        // Up to the key's terminating zero, so the key is read straight along.
        const int32_t span = end - i < keylen + 1 - p ? end - i : keylen + 1 - p;
        unsigned char* data = run.data + i;
        const unsigned char* key = run.key + p;
        for (int32_t j = 0; j < span; ++j) {
            rest = CarryRest(rest, step);
            step = NextStep(step);
            KeystreamMix(&data[j], key[j], rest + 1);
        }
        i += span;
        p += span;
        if (p > keylen) p = 0;
    }
    cursor->index = i;
    cursor->rest = rest;
    cursor->step = step;
    cursor->keyPos = p;
}

int32_t KeystreamNextRest(KeystreamCursor* cursor) {
    cursor->rest = CarryRest(cursor->rest, cursor->step);
    cursor->step = NextStep(cursor->step);
    return cursor->rest;
}

namespace {

// A long run mixes most of its bytes with one stored period of the keystream: no arithmetic on
// the keystream at all there.
void KeystreamRepeat(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end) {
    unsigned char stream[STORED_PERIOD > 0 ? STORED_PERIOD : 1];
    KeystreamCursor probe = *cursor;
    for (int32_t j = 0; j < STORED_PERIOD; ++j) {
        stream[j] = static_cast<unsigned char>(KeystreamNextRest(&probe) + 1);
    }
    int32_t i = cursor->index;
    int32_t p = cursor->keyPos;
    int32_t at = 0;
    while (i < end) {
        // Up to the key's terminating zero or the end of the stored period.
        int32_t span = end - i < run.keylen + 1 - p ? end - i : run.keylen + 1 - p;
        if (span > STORED_PERIOD - at) span = STORED_PERIOD - at;
        unsigned char* data = run.data + i;
        const unsigned char* key = run.key + p;
        const unsigned char* bytes = stream + at;
        for (int32_t j = 0; j < span; ++j) KeystreamMix(&data[j], key[j], bytes[j]);
        i += span;
        p += span;
        if (p > run.keylen) p = 0;
        at += span;
        if (at == STORED_PERIOD) at = 0;
    }
    cursor->index = i;
    cursor->keyPos = p;
}

// A run no longer than the modulus. With back = i - length in [-length, -1] and r in
// (-STREAM_MODULUS, STREAM_MODULUS), back + r lies above -2 * STREAM_MODULUS and below the
// modulus: its remainder is the sum itself, or the sum plus the modulus where it reaches
// -STREAM_MODULUS. The opening and the carried form are then one update, with no division and no
// test of which one a byte is in.
constexpr bool WITHIN_MODULUS_CANNOT_WRAP = STREAM_MODULUS <= (1 << 30);

void RunWithinModulus(const KeystreamRun& run, int32_t count) {
    unsigned char* const data = run.data;
    const unsigned char* const key = run.key;
    const int32_t period = run.keylen + 1;
    int32_t rest = run.seedRest;
    int32_t back = -run.length;
    int32_t i = 0;
    while (i < count) {
        // Up to the key's terminating zero, so the key is read straight along.
        const int32_t end = count - i < period ? count : i + period;
        for (int32_t p = 0; i < end; ++i, ++p) {
            rest += back++;
            if (rest <= -STREAM_MODULUS) rest += STREAM_MODULUS;
            KeystreamMix(&data[i], key[p], rest + 1);
        }
    }
}

}  // namespace

void ApplyScalar(const KeystreamRun& run, int32_t count) {
    if (WITHIN_MODULUS_CANNOT_WRAP && run.length <= STREAM_MODULUS) {
        RunWithinModulus(run, count);
        return;
    }
    KeystreamCursor cursor = StartCursor(run);
    KeystreamOpening(run, &cursor, count);
    if (cursor.index >= count) return;
    if (STORED_PERIOD > 0 && count - cursor.index >= 2 * STORED_PERIOD) {
        KeystreamRepeat(run, &cursor, count);
    } else {
        KeystreamCarry(run, &cursor, count);
    }
}
