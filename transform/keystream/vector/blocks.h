// The drivers of the block kernels: a run of a block or more through the lanes or the table,
// and a long one through a stored period of the keystream. Whole blocks go to the kernels; the
// bytes after the last whole block take the table's last block (under the built-in modulus) or
// scalar code, and the first bytes of runs near 2^31 bytes the scalar opening. Written once for
// the built-in modulus (blocks.cpp) and for one given at run time (run_time_modulus.cpp).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "transform/keystream/scalar.h"
#include "transform/keystream/vector/ring_fill.h"
#include "transform/keystream/vector/vector_path.h"

namespace {

// The key ring on the stack: keys up to RING_CAPACITY - 2 * BLOCK_WIDTH_MAX bytes (the
// handler's 1024 and far beyond) run through the blocks, longer ones in scalar code.
constexpr int32_t RING_CAPACITY = 2048 + 128;
// The ring is a whole number of key periods long, and holds at least a few blocks, so that the
// kernels run several blocks between its wraps: for runs of LONG_RING_RUN_MIN bytes or more at
// least RING_LENGTH_MIN bytes, for shorter ones, where filling it is a larger part of the work,
// at least SHORT_RING_BLOCKS blocks.
constexpr int32_t RING_LENGTH_MIN = 1024;
constexpr int32_t LONG_RING_RUN_MIN = 16384;
constexpr int32_t SHORT_RING_BLOCKS = 4;

// Long runs keep one period of the keystream on the stack and spend two loads and four
// operations per block on the rest. A period shorter than STORED_PERIOD_MIN would leave the
// mixing kernel a block or two between its wraps; there the lanes run throughout.
constexpr int32_t STORED_STREAM_CAPACITY = STORED_PERIOD_MAX + 2 * BLOCK_WIDTH_MAX;
constexpr int32_t STORED_PERIOD_MIN = 1024;

// A ring filled by a unit's shuffle (a short key period) is less than a period longer than
// the larger of its minimums; its fill reaches a block less a byte past that, and the shuffle
// writes up to two blocks past the fill.
constexpr int32_t SHORT_RING_LENGTH_MIN = SHORT_RING_BLOCKS * BLOCK_WIDTH_MAX;
constexpr int32_t SHUFFLED_RING_LENGTH_MAX =
    (RING_LENGTH_MIN > SHORT_RING_LENGTH_MIN ? RING_LENGTH_MIN : SHORT_RING_LENGTH_MIN) +
    SHUFFLED_RING_PERIOD_MAX;
static_assert(SHUFFLED_RING_LENGTH_MAX + 3 * BLOCK_WIDTH_MAX <= RING_CAPACITY);
// A ring filled by a unit's copies of a longer key (on the paths with blocks of 32 or 64) is its
// key's period long (at most RING_CAPACITY less two blocks), or less than twice its minimum; its
// fill reaches a block less a byte past that, and the copies write up to a block of their own
// less a byte past the fill.
static_assert(2 * RING_LENGTH_MIN + BLOCK_WIDTH_MAX + COPIED_RING_PERIOD_MIN <= RING_CAPACITY);

// Whether the blocks take a run whose key has `period` bytes with its terminating zero: its ring
// must fit.
inline bool RingHolds(int32_t period, const KeystreamVectorPath& path) {
    return period <= RING_CAPACITY - 2 * path.width;
}

// Entry of byte k of a block in KeystreamLanes.
inline int32_t Lane(int32_t k, int32_t width) {
    return (k & 1) * (width / 2) + k / 2;
}

// Runs of at least this many bytes find where their opening ends from a quotient, shorter ones
// from a square root (see OpeningLength).
constexpr int32_t OPENING_QUOTIENT_RUN_MIN = 512;

// How many leading bytes of a run (at most `count`) have a dividend that is not negative. The
// dividend of byte i is then S(i) = seedRest + sum of (j - length) for j <= i, which falls
// strictly as i grows (i < count <= length). A run longer than the seed's rest has none;
// otherwise length <= seedRest < modulus <= 2^15 (the vector paths' limit), so every term fits
// 32 bits. A run whose last dividend is not negative lies in the opening whole, as most short
// runs under most keys do: one integer test finds that. Otherwise a first guess is put right by
// the exact test of its neighbours:
// - Below q = seedRest / length, (i + 1) * length is at most seedRest, so S(i) is at least
//   T(i) = i * (i + 1) / 2 and not negative: the first negative dividend is at q or past it, by
//   about T(q) / length more bytes, a few from OPENING_QUOTIENT_RUN_MIN bytes on (q below 64). The
//   guess the lanes' runs take (over 1 KiB): the root below costs more than their set-up in the
//   32-bit build's x87 code, which sets the control word twice.
// - For shorter runs, which may walk far from q, the first integer past the smaller root of
//   S(i) = 0, i^2 - (2 * length - 1) * i + 2 * (seedRest - length) = 0, in floating point; its
//   inputs are exact in a double.
inline int32_t OpeningLength(int32_t seedRest, int32_t length, int32_t count) {
    if (count <= 0 || length > seedRest) return 0;
    const auto dividend = [&](int32_t i) { return seedRest - (i + 1) * length + i * (i + 1) / 2; };
    if (dividend(count - 1) >= 0) return count;
    int32_t low = count;  // no root: no dividend in reach is negative
    if (length >= OPENING_QUOTIENT_RUN_MIN) {
        low = seedRest / length;
    } else {
        const double b = 2.0 * length - 1.0;
        const double discriminant = b * b - 8.0 * (static_cast<double>(seedRest) - length);
        if (discriminant >= 0) {
            const double root = (b - std::sqrt(discriminant)) / 2;
            low = root < 0 ? 0 : root >= count ? count : static_cast<int32_t>(root);
        }
    }
    while (low > 0 && dividend(low - 1) < 0) --low;
    while (low < count && dividend(low) >= 0) ++low;
    return low;
}

// The built-in modulus's table serves the kernels where it exists and is at least a block long.
constexpr bool TRIANGLES_SERVE =
    STREAM_MODULUS <= VECTOR_MODULUS_MAX && STREAM_MODULUS >= BLOCK_WIDTH_MAX;

// The table kernel's start for a run from `cursor` on (the carried cursor of a run near 2^31
// bytes, else byte 0 with the seed). Over the run u_i = u_(i-1) + (length - i), so
// u_i = base - T(length - 1 - i) modulo the modulus for one base, T(n) = n * (n + 1) / 2: the
// table's entry (i - length) modulo the modulus. base is taken from the byte before the cursor.
inline int32_t TableBase(const KeystreamRun& run, const KeystreamCursor& cursor) {
    constexpr int32_t m = STREAM_MODULUS;
    int32_t before = (-cursor.rest) % m;
    if (before < 0) before += m;
    // index - 1 - length is at least -2^31: no wrap.
    int32_t at = (cursor.index - 1 - run.length) % m;
    if (at < 0) at += m;
    const int32_t base = before + KEYSTREAM_TRIANGLES.entries[at];
    return base >= m ? base - m : base;
}

// The table's entry for byte i of the run.
inline int32_t TableEntryOf(const KeystreamRun& run, int32_t i) {
    const int32_t at = (i - run.length) % STREAM_MODULUS;
    return at < 0 ? at + STREAM_MODULUS : at;
}

// The bytes from `i` (fewer than a block, after at least one whole block) to the run's end take
// one more block through the table kernel. It ends where the run ends and leaves the bytes it
// shares with the last whole block as they are; its table entries and key bytes start that many
// before those of byte i, whose ring position is `ringPos`. The ring's filled bytes cover every
// key byte it reads, past a wrap too.
inline void TableLastBlock(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                           int32_t i, int32_t base, int32_t opening, const unsigned char* ring,
                           int32_t ringPos, int32_t ringLength) {
    const int32_t last = count - path.width;
    const int32_t keep = i - last;
    int32_t keyFrom = ringPos - keep;
    if (keyFrom < 0) keyFrom += ringLength;
    path.tableLast(run.data + last, TableEntryOf(run, last), base, opening - last, ring + keyFrom,
                   keep);
}

// A run from `cursor` on through the table kernel, to its last byte.
inline void ApplyTable(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                       const KeystreamCursor& cursor, int32_t opening, const unsigned char* ring,
                       int32_t ringLength) {
    const int32_t base = TableBase(run, cursor);
    int32_t at = TableEntryOf(run, cursor.index);
    const int widthShift = std::countr_zero(static_cast<uint32_t>(path.width));
    int32_t i = cursor.index;
    const int32_t blocks = (count - i) >> widthShift;
    const int32_t ringPos =
        path.tableRun(run.data + i, blocks, &at, base, opening, ring, cursor.keyPos, ringLength);
    i += blocks * path.width;
    if (i < count) TableLastBlock(run, count, path, i, base, opening, ring, ringPos, ringLength);
}

// A long run: the opening through the full kernel, then one period of the keystream into a
// buffer (continued by a block, which repeats its start), and the rest of the run mixed with the
// buffer. A function of its own so that the buffer, a period long, is on the stack only for
// these runs: the MinGW build probes every page of a frame that large, on every call.
KEYSTREAM_NOINLINE inline void MixRepeating(const KeystreamRun& run, int32_t count,
                                            const KeystreamVectorPath& path, int32_t i,
                                            int32_t openingBlocks, int32_t streamPeriod,
                                            const unsigned char* ring, int32_t ringPos,
                                            int32_t ringLength, KeystreamLanes* lanes) {
    const int32_t width = path.width;
    const int widthShift = std::countr_zero(static_cast<uint32_t>(width));
    ringPos = path.lanesRun(run.data + i, openingBlocks, ring, ringPos, ringLength, lanes);
    i += openingBlocks * width;
    unsigned char stream[STORED_STREAM_CAPACITY];
    path.lanesFill(stream, (streamPeriod + width - 1) / width + 1, lanes);
    // Bytes up to a cache line's start one by one, so that no block's store straddles two lines.
    const auto head =
        static_cast<int32_t>((0u - reinterpret_cast<uintptr_t>(run.data + i)) % CACHE_LINE);
    for (int32_t k = 0; k < head; ++k) {
        KeystreamMix(&run.data[i + k], ring[ringPos], stream[k]);
        ringPos = ringPos + 1 < ringLength ? ringPos + 1 : 0;
    }
    i += head;
    int32_t streamPos = head;
    const int32_t rest = (count - i) >> widthShift;
    ringPos = path.storedPeriodMix(run.data + i, rest, stream, &streamPos, streamPeriod, ring,
                                   ringPos, ringLength);
    i += rest * width;
    for (int32_t k = 0; i < count; ++i, ++k) {
        KeystreamMix(&run.data[i], ring[ringPos + k], stream[streamPos + k]);
    }
}

// The run through the block kernels, the table's where `table` (its route's row) and the
// lanes' else, and a stored period once two remain past the opening. Out of line, so that its
// buffers and the scalar path's are never on the stack together. Under a run-time modulus the
// caller has made sure that the run is not near 2^31 bytes.
template <typename Modulus>
KEYSTREAM_NOINLINE void ApplyBlockKernels(const KeystreamRun& run, int32_t count,
                                          const KeystreamVectorPath& path, bool table,
                                          Modulus modulus) {
    const int32_t m = modulus;
    const int32_t width = path.width;
    // Widths are powers of two: the divisions by them below are shifts.
    const int widthShift = std::countr_zero(static_cast<uint32_t>(width));
    const int32_t period = run.keylen + 1;
    const int32_t streamPeriod = StoredPeriodOf(m) >= STORED_PERIOD_MIN ? StoredPeriodOf(m) : 0;
    KeystreamLanes lanes;
    KeystreamCursor cursor = StartCursor(run);
    int32_t opening = 0;
    bool fromStart = true;  // the lanes' values still to be set, from byte 0
    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (-run.length < CARRY_BACK_MIN) {
            // A run this long may wrap the dividend in its first bytes: those take the scalar
            // opening, and the lanes start from the carried cursor.
            fromStart = false;
            KeystreamOpening(run, &cursor, count);
            if (cursor.index >= count) return;
            if (count - cursor.index < width) {
                KeystreamCarry(run, &cursor, count);
                return;
            }
        }
    }
    if (fromStart) opening = OpeningLength(run.seedRest, run.length, count);
    const int32_t blocks = (count - cursor.index) >> widthShift;
    const int32_t openingBlocks = (opening + width - 1) >> widthShift;
    const bool repeats =
        streamPeriod > 0 && blocks - openingBlocks >= 2 * (streamPeriod >> widthShift);

    // The ring's length is the smallest multiple of the key period that holds a block; fill
    // only as much as the blocks will read, which for a short run is less than the ring.
    const int32_t ringMinimum =
        count - cursor.index >= LONG_RING_RUN_MIN ? RING_LENGTH_MIN : SHORT_RING_BLOCKS * width;
    const int32_t ringLength =
        period >= ringMinimum ? period : (ringMinimum + period - 1) / period * period;
    // The bytes after the last block (fewer than a block) take their key bytes from the ring
    // too. Until the ring wraps, ring position q serves byte q - keyPos of the run.
    const int32_t reach = cursor.keyPos + (count - cursor.index);
    const int32_t fill = reach < ringLength - 1 + width ? reach : ringLength - 1 + width;
    // A key at least as long as what the run reaches serves as the ring itself.
    unsigned char ringBuffer[RING_CAPACITY];
    const unsigned char* ring = run.key;
    if (reach > period) {
        FillRing(path, ringBuffer, run.key, period, fill);
        ring = ringBuffer;
    }

    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (TRIANGLES_SERVE && !repeats && table) {
            ApplyTable(run, count, path, cursor, opening, ring, ringLength);
            return;
        }
    }

    // Lanes from byte 0: u = -(seed's r + the sum of (j - length) for j <= k). u gains -(r's
    // gain) per block: width * (length - i) - width * (width + 1) / 2 for lane i. The kernel's
    // set-up works out every lane at once from these.
    const int32_t ahead = (run.length - cursor.index) % m;
    int32_t step = (width * ahead - width * (width + 1) / 2) % m;
    if (step < 0) step += m;
    int32_t value = (-run.seedRest) % m;
    if (value < 0) value += m;
    lanes.modulus = static_cast<uint16_t>(m);
    path.lanesSetUp(&lanes, value, run.length % m, step);
    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (!fromStart) {
            // From the carried cursor instead.
            KeystreamCursor probe = cursor;
            for (int32_t k = 0; k < width; ++k) {
                lanes.value[Lane(k, width)] = static_cast<uint16_t>(-KeystreamNextRest(&probe));
            }
        }
    }
    const int32_t square = width * width;
    lanes.stepStep = static_cast<uint16_t>(square < m ? m - square : (m - square % m) % m);
    lanes.opening = opening;

    int32_t i = cursor.index;
    int32_t ringPos = cursor.keyPos;
    if (repeats) {
        MixRepeating(run, count, path, i, openingBlocks, streamPeriod, ring, ringPos, ringLength,
                     &lanes);
        return;
    }
    ringPos = path.lanesRun(run.data + i, blocks, ring, ringPos, ringLength, &lanes);
    i += blocks * width;
    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (TRIANGLES_SERVE && i < count) {
            TableLastBlock(run, count, path, i, TableBase(run, cursor), opening, ring, ringPos,
                           ringLength);
            return;
        }
    }
    for (int32_t k = 0; i < count; ++i, ++k) {
        const int32_t u = lanes.value[Lane(k, width)];
        KeystreamMix(&run.data[i], ring[ringPos + k], i < opening && u != 0 ? 1 + m - u : 1 - u);
    }
}

}  // namespace
