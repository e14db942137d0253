// The key's weight and the scalar transform, which every target runs.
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
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

#include "transform/keystream/keystream.h"
#include "transform/keystream/run.h"

namespace {

// Signed 32-bit arithmetic that wraps as two's complement, without undefined behaviour.
int32_t Wrap(uint32_t bits) {
    return static_cast<int32_t>(bits);
}
int32_t Add(int32_t a, int32_t b) {
    return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Weight of a key whose doubling reached 0: the floor plus its bytes as unsigned. 30 bits of
// the sum keep it positive below 2^31 whatever the floor (at most 2^30); a key short enough to be
// degenerate has a sum far below that.
int32_t DegenerateWeight(const char* key, std::size_t keylen, int32_t floor) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < keylen; ++i) sum += static_cast<unsigned char>(key[i]);
    return floor + Wrap(sum & 0x3FFFFFFFu);
}

// r + step brought into (-STREAM_MODULUS, 0], both in that range; never overflows.
int32_t CarryRest(int32_t rest, int32_t step) {
    return rest <= -STREAM_MODULUS - step ? rest + (step + STREAM_MODULUS) : rest + step;
}
int32_t NextStep(int32_t step) {
    return step == 0 ? 1 - STREAM_MODULUS : step + 1;
}

// A key byte is summed as unsigned with its top bit flipped (the signed byte plus 128), so that
// a word of them adds without a sign extension; the weight takes the 128s back off.
constexpr uint32_t BYTE_BIAS = 0x80808080u;

// A word's four bytes added in pairs into its two 16-bit halves, and the halves added together.
uint32_t PairSum(uint32_t word) {
    return (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
}
uint32_t FoldHalves(uint32_t halves) {
    return (halves & 0xFFFFu) + (halves >> 16);
}

}  // namespace

uint32_t KeyByteSumScalar(const unsigned char* bytes, uint32_t count) {
    // Four bytes per word, summed in two 16-bit halves: each half gains at most 2 * 255 per
    // word, so 128 words fit before the halves are folded into the total.
    uint32_t total = 0;
    uint32_t i = 0;
    while (count - i >= 4) {
        const uint32_t words = (count - i) / 4 < 128 ? (count - i) / 4 : 128;
        const uint32_t end = i + 4 * words;
        uint32_t halves = 0;
        for (; i < end; i += 4) {
            uint32_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            halves += PairSum(word ^ BYTE_BIAS);
        }
        total += FoldHalves(halves);
    }
    for (; i < count; ++i) total += bytes[i] ^ 0x80u;
    return total;
}

uint32_t KeyMeasureShort(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    // The bytes are summed in pairs into the two 16-bit halves of `pairs`, each of which gains
    // at most 2 * 255 a word: the short key's few words cannot carry out of a half.
    static_assert(SHORT_KEY_MEASURE / 4 * 2 * 255 <= 0xFFFF);
    uint32_t pairs = 0;
    uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (const uint32_t words = capacity / 4 * 4; i < words; i += 4) {
            uint32_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            // Marks every zero byte, and may mark a 0x01 above one, never a byte below: the
            // lowest mark is the key's end.
            const uint32_t zeros = (word - 0x01010101u) & ~word & 0x80808080u;
            word ^= BYTE_BIAS;
            // Only the bytes below the end count; the zero, biased to 0x80, loses its top bit
            // to the mask as well.
            if (zeros != 0) word &= (zeros & (0u - zeros)) - 1u;
            pairs += PairSum(word);
            if (zeros != 0) {
                i += static_cast<uint32_t>(std::countr_zero(zeros)) / 8;
                break;  // at the zero, which also ends the loop below
            }
        }
    }
    uint32_t total = FoldHalves(pairs);
    for (; i < capacity && bytes[i] != 0; ++i) total += bytes[i] ^ 0x80u;
    *biased = total;
    return i;
}

// The weight is 1 plus, for each key byte i, i and the byte read as signed, all wrapping as
// two's complement. A short key takes that chain as it stands (it is quicker there than any
// set-up); a longer one its closed form modulo 2^32: 1 + keylen * (keylen - 1) / 2 plus the signed
// byte sum, which is the biased sum through the vector units less 128 per byte.
constexpr std::size_t SHORT_KEY = 16;

uint32_t KeySumOf(const char* key, std::size_t keylen, KeystreamPath path) {
    uint32_t sum = 1;
    if (keylen < SHORT_KEY) {
        for (std::size_t i = 0; i < keylen; ++i) {
            sum += static_cast<uint32_t>(i) +
                   static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        }
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(key);
        uint32_t biased = 0;
        for (std::size_t done = 0; done < keylen;) {
            const std::size_t chunk = keylen - done < (1u << 30) ? keylen - done : (1u << 30);
            biased += KeyByteSum(path, bytes + done, static_cast<uint32_t>(chunk));
            done += chunk;
        }
        sum += KeyPositionSum(keylen) + biased - 128u * static_cast<uint32_t>(keylen);
    }
    return sum;
}

int32_t WeightFromSum(uint32_t sum, const char* key, std::size_t keylen, int32_t floor) {
    int32_t w = Wrap(sum);
    if (w < 0) {
        // Doubling a negative weight shifts its leading ones out, one a doubling, and it stays
        // negative (below the floor, and not 0) until the last of them has gone: those doublings
        // at once. Keys of mostly high bytes (typed in a Cyrillic or Greek code page, say) sum
        // negative, and one by one they would take up to 31 doublings.
        const auto bits = static_cast<uint32_t>(w);
        const int ones = std::countl_one(bits);
        w = ones < 32 ? Wrap(bits << ones) : 0;
    }
    if (w >= floor) return w;
    if (w > 0) {
        // Doubling a positive weight reaches the floor (at most 2^30) before it could wrap: as
        // many doublings as bring its top bit level with the floor's, and one more where that
        // still falls short.
        const int shift = std::countl_zero(static_cast<uint32_t>(w)) -
                          std::countl_zero(static_cast<uint32_t>(floor));
        const uint32_t level = static_cast<uint32_t>(w) << shift;
        return Wrap(level < static_cast<uint32_t>(floor) ? level << 1 : level);
    }
    // A sum of 0 or of minus a power of two doubles to 0: a degenerate key, whose own weight
    // is at least the floor.
    return DegenerateWeight(key, keylen, floor);
}

int32_t KeyWeightOf(const char* key, std::size_t keylen, KeystreamPath path) {
    return keylen < 3 ? -1 : WeightFromSum(KeySumOf(key, keylen, path), key, keylen, WEIGHT_FLOOR);
}

int32_t KeyWeight(const char* key) {
    return KeyWeightOf(key, std::strlen(key), KeystreamPathChosen());
}

int32_t SeedRestOf(int32_t weight) {
    return (weight / SEED_DIVISOR - 1) % STREAM_MODULUS;
}

KeystreamRun StartRun(unsigned char* data, const char* key, int32_t length, KeystreamPath path) {
    // Only the first `length` key bytes can be reached, so a key beyond 2^31 - 2 bytes may be
    // cut there without changing the result.
    const std::size_t keylen = std::strlen(key);
    KeystreamRun run;
    run.data = data;
    run.key = reinterpret_cast<const unsigned char*>(key);
    run.keylen = keylen < INT32_MAX - 1 ? static_cast<int32_t>(keylen) : INT32_MAX - 1;
    run.length = length;
    // The weight is -1 for a key of fewer than three characters: transformed all the same.
    run.seedRest = SeedRestOf(KeyWeightOf(key, keylen, path));
    return run;
}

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
            if (rest <= 0 && back >= WRAP_EDGE) {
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
    if (rest <= 0 && i - length >= WRAP_EDGE) cursor->step = (i - length) % STREAM_MODULUS;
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
constexpr int32_t PERIOD = KEYSTREAM_PERIOD;

void KeystreamRepeat(const KeystreamRun& run, KeystreamCursor* cursor, int32_t end) {
    unsigned char stream[PERIOD > 0 ? PERIOD : 1];
    KeystreamCursor probe = *cursor;
    for (int32_t j = 0; j < PERIOD; ++j) {
        stream[j] = static_cast<unsigned char>(KeystreamNextRest(&probe) + 1);
    }
    int32_t i = cursor->index;
    int32_t p = cursor->keyPos;
    int32_t at = 0;
    while (i < end) {
        // Up to the key's terminating zero or the end of the stored period.
        int32_t span = end - i < run.keylen + 1 - p ? end - i : run.keylen + 1 - p;
        if (span > PERIOD - at) span = PERIOD - at;
        unsigned char* data = run.data + i;
        const unsigned char* key = run.key + p;
        const unsigned char* bytes = stream + at;
        for (int32_t j = 0; j < span; ++j) KeystreamMix(&data[j], key[j], bytes[j]);
        i += span;
        p += span;
        if (p > run.keylen) p = 0;
        at += span;
        if (at == PERIOD) at = 0;
    }
    cursor->index = i;
    cursor->keyPos = p;
}

}  // namespace

namespace {

// A run no longer than the modulus. With back = i - length in [-length, -1] and r in
// (-STREAM_MODULUS, STREAM_MODULUS), back + r lies above -2 * STREAM_MODULUS and below the
// modulus: its remainder is the sum itself, or the sum plus the modulus where it reaches
// -STREAM_MODULUS. The opening and the carried form are then one update, with no division and no
// test of which one a byte is in.
constexpr bool SHORT_RUNS = STREAM_MODULUS <= (1 << 30);  // so that back + r cannot wrap

void ShortRun(const KeystreamRun& run, int32_t count) {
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
    if (SHORT_RUNS && run.length <= STREAM_MODULUS) {
        ShortRun(run, count);
        return;
    }
    KeystreamCursor cursor = StartCursor(run);
    KeystreamOpening(run, &cursor, count);
    if (cursor.index >= count) return;
    if (PERIOD > 0 && count - cursor.index >= 2 * PERIOD) {
        KeystreamRepeat(run, &cursor, count);
    } else {
        KeystreamCarry(run, &cursor, count);
    }
}
