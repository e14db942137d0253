// The key's weight: 1 plus, for each key byte i, i and the byte read as signed, all wrapping as
// two's complement, then doubled up to the floor.
#include "transform/keystream/weight.h"

#include <bit>
#include <cstring>

#include "transform/keystream/units.h"
#include "transform/keystream/vector/kernels.h"

namespace {

// Signed 32-bit arithmetic that wraps as two's complement, without undefined behaviour.
int32_t Wrap(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

// Weight of a key whose doubling reached 0: the floor plus its bytes as unsigned. 30 bits of
// the sum keep it positive below 2^31 whatever the floor (at most 2^30); a key short enough to be
// degenerate has a sum far below that.
int32_t DegenerateWeight(const char* key, std::size_t keylen, int32_t floor) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < keylen; ++i) sum += static_cast<unsigned char>(key[i]);
    return floor + Wrap(sum & 0x3FFFFFFFu);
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

// The sum, modulo 2^32, of (byte ^ 0x80) over `count` bytes (each byte as signed, plus 128).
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

// The same through the widest of `units` whose block the bytes fill.
uint32_t KeyByteSum(int32_t units, const unsigned char* bytes, uint32_t count) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    if ((units & UNIT_AVX512) != 0 && count >= AVX512_BLOCK) {
        return KeystreamKeyByteSum<Avx512>(bytes, count);
    }
    if ((units & UNIT_AVX2) != 0 && count >= AVX2_BLOCK) {
        return KeystreamKeyByteSum<Avx2>(bytes, count);
    }
    if ((units & UNIT_SSE2) != 0 && count >= SSE2_BLOCK) {
        return KeystreamKeyByteSum<Sse2>(bytes, count);
    }
#endif
    (void)units;
    return KeyByteSumScalar(bytes, count);
}

// The key's length (up to its first zero, at most `capacity` bytes) and in *biased its biased
// byte sum, for a capacity of at most SHORT_KEY_MAX bytes: a word at a time.
uint32_t KeyMeasureShort(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    // The bytes are summed in pairs into the two 16-bit halves of `pairs`, each of which gains
    // at most 2 * 255 a word: the short key's few words cannot carry out of a half.
    static_assert((SHORT_KEY_MAX + 1) / 4 * 2 * 255 <= 0xFFFF);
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

// The same through the widest of `units` whose block the capacity holds, for any capacity.
uint32_t KeyMeasure(int32_t units, const unsigned char* bytes, uint32_t capacity,
                    uint32_t* biased) {
#if defined(HOSTCRYPT_KEYSTREAM_X86)
    if ((units & UNIT_AVX512) != 0 && capacity >= AVX512_BLOCK) {
        return KeystreamKeyMeasure<Avx512>(bytes, capacity, biased);
    }
    if ((units & UNIT_AVX2) != 0 && capacity >= AVX2_BLOCK) {
        return KeystreamKeyMeasure<Avx2>(bytes, capacity, biased);
    }
    if ((units & UNIT_SSE2) != 0 && capacity >= SSE2_BLOCK) {
        return KeystreamKeyMeasure<Sse2>(bytes, capacity, biased);
    }
#endif
    (void)units;
    uint32_t length = 0;
    while (length < capacity && bytes[length] != 0) ++length;
    *biased = KeyByteSumScalar(bytes, length);
    return length;
}

// The sum of the positions 0 .. keylen - 1, modulo 2^32.
uint32_t KeyPositionSum(std::size_t keylen) {
    return static_cast<uint32_t>(keylen % 2 == 0 ? (keylen / 2) * (keylen - 1)
                                                 : keylen * ((keylen - 1) / 2));
}

// The vector sums take at most this many bytes at a time, so that their 64-bit lanes' low 32
// bits, which they add up, hold the sum modulo 2^32.
constexpr std::size_t BYTE_SUM_CHUNK_MAX = std::size_t{1} << 30;

}  // namespace

// A short key takes the weight's chain as it stands (it is quicker there than any set-up); a
// longer one its closed form modulo 2^32: 1 + keylen * (keylen - 1) / 2 plus the signed byte sum,
// which is the biased sum through the vector units less 128 per byte.
uint32_t KeySumOf(const char* key, std::size_t keylen, int32_t units) {
    uint32_t sum = 1;
    if (keylen <= std::size_t{SHORT_KEY_MAX}) {
        for (std::size_t i = 0; i < keylen; ++i) {
            sum += static_cast<uint32_t>(i) +
                   static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        }
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(key);
        uint32_t biased = 0;
        for (std::size_t done = 0; done < keylen;) {
            const std::size_t chunk =
                keylen - done < BYTE_SUM_CHUNK_MAX ? keylen - done : BYTE_SUM_CHUNK_MAX;
            biased += KeyByteSum(units, bytes + done, static_cast<uint32_t>(chunk));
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

KeystreamKey MeasureKeyWith(int32_t units, const unsigned char* key, int32_t capacity) {
    uint32_t keylen = 0;
    uint32_t sum = 1;
    if (capacity <= 0) {
        // Nothing to read: a key too short to transform with.
    } else if (capacity < 4) {
        // Less than a word: the weight's chain as it stands costs less than its closed form.
        for (; keylen < static_cast<uint32_t>(capacity) && key[keylen] != 0; ++keylen) {
            sum += keylen + static_cast<uint32_t>(
                                static_cast<int32_t>(static_cast<signed char>(key[keylen])));
        }
    } else {
        uint32_t biased = 0;
        keylen = capacity <= SHORT_KEY_MAX
                     ? KeyMeasureShort(key, static_cast<uint32_t>(capacity), &biased)
                     : KeyMeasure(units, key, static_cast<uint32_t>(capacity), &biased);
        sum += KeyPositionSum(keylen) + biased - 128u * keylen;
    }
    KeystreamKey measured;
    measured.length = static_cast<int32_t>(keylen);
    measured.seedRest = SeedRestOf(
        keylen < 3 ? -1
                   : WeightFromSum(sum, reinterpret_cast<const char*>(key), keylen, WEIGHT_FLOOR));
    return measured;
}

int32_t KeyWeight(const char* key) {
    return KeyWeightOf(key, std::strlen(key), BuiltInUnits());
}

KeystreamKey MeasureKey(const unsigned char* key, int32_t capacity) {
    return MeasureKeyWith(BuiltInUnits(), key, capacity);
}
