// Drives a vector kernel over a run: whole blocks in the kernel, the last partial block (and
// the first bytes of runs near 2^31 bytes) in scalar code, except where the table kernel ends the
// run with a block that overlaps the one before.
//
// How the keystream vectorises. Byte i's value r_i = s_i - 1 is r_(i-1) + (i - length)
// modulo STREAM_MODULUS (keystream.cpp): the residue in [0, STREAM_MODULUS) during the opening,
// while the dividend is not negative, and in (-STREAM_MODULUS, 0] from then on. Modulo
// STREAM_MODULUS, over a block of W bytes
//     r_(i+W) = r_i + W * (i - length) + W * (W + 1) / 2,
// a quadratic in i. Each lane k of a block therefore carries its own value and its own step,
// the step growing by W * W per block, and advances with two modular additions per block,
// independent of its neighbours. The kernels keep u = -r modulo STREAM_MODULUS (s = 1 - u after the
// opening), so that a modular addition of two such numbers is an addition and an unsigned minimum
// with the sum less the modulus; below 2^15 that fits a 16-bit lane. An opening byte adds the
// modulus to s unless u is 0, so there the kernel adds the modulus's low byte. The key byte repeats
// every keylen + 1 bytes, so a ring holding the key (with its terminating zero) repeated to a
// length of at least one block serves each block from one unaligned load. The XOR and the rule that
// a zero result keeps the data byte are a compare with the would-be XOR mask and a blend.
//
// The same sum in closed form: u_i = base - T(length - 1 - i) modulo STREAM_MODULUS, with
// T(n) = n * (n + 1) / 2 and one base per run, and T repeats every STREAM_MODULUS (odd) values of
// n. So one table of T, indexed by (i - length) modulo STREAM_MODULUS, gives every run's
// keystream with a subtraction: shorter runs take it, and skip setting up the lanes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/run.h"

namespace {

// Key ring on the stack: keys up to RING_CAPACITY - 2 * 64 bytes (the handler's 1024 and far
// beyond) run vectorised, longer ones in scalar code.
constexpr int32_t RING_CAPACITY = 2048 + 128;
// The ring is a whole number of key periods long, and holds at least a few blocks, so that the
// kernels run several blocks between its wraps: for runs of LONG_RING_RUN bytes or more at least
// RING_MIN_LENGTH bytes, for shorter ones, where filling it is a larger part of the work, at
// least SHORT_RING_BLOCKS blocks.
constexpr int32_t RING_MIN_LENGTH = 1024;
constexpr int32_t LONG_RING_RUN = 16384;
constexpr int32_t SHORT_RING_BLOCKS = 4;

// Long runs keep one period of the keystream on the stack and spend two loads and four
// operations per block on the rest. A period shorter than STREAM_PERIOD_LEAST would leave the
// mixing kernel a block or two between its wraps; there the full kernel runs throughout.
constexpr int32_t WIDEST = 64;  // the widest kernel's block
constexpr int32_t STREAM_CAPACITY = KEYSTREAM_PERIOD_MOST + 2 * WIDEST;
constexpr int32_t STREAM_PERIOD_LEAST = 1024;
constexpr uintptr_t MIX_ALIGNMENT = 64;

// A ring filled by a unit's shuffle (a short key period) is less than a period longer than
// the larger of its minimums; its fill reaches a block less a byte past that, and the shuffle
// writes up to two blocks past the fill.
constexpr int32_t SHORT_RING_LEAST = SHORT_RING_BLOCKS * WIDEST;
constexpr int32_t SHUFFLED_RING_MOST =
    (RING_MIN_LENGTH > SHORT_RING_LEAST ? RING_MIN_LENGTH : SHORT_RING_LEAST) +
    KEYSTREAM_RING_PERIOD_MOST;
static_assert(SHUFFLED_RING_MOST + 3 * WIDEST <= RING_CAPACITY);
// A ring filled by a unit's copies of a longer key (on the paths with blocks of 32 or 64) is its
// key's period long (at most RING_CAPACITY less two blocks), or less than twice its minimum; its
// fill reaches a block less a byte past that, and the copies write up to a block of their own
// less a byte past the fill.
static_assert(2 * RING_MIN_LENGTH + WIDEST + KEYSTREAM_REPEAT_PERIOD_LEAST <= RING_CAPACITY);

// The modulus a run is taken under: this build's own, which the compiler knows (its few
// divisions per run become multiplications, and the scalar opening of runs near 2^31 bytes is
// built for it), or one chosen at run time.
using BuiltInModulus = std::integral_constant<int32_t, STREAM_MODULUS>;

// Entry of byte k of a block in KeystreamLanes.
int32_t Lane(int32_t k, int32_t width) {
    return (k & 1) * (width / 2) + k / 2;
}

// Runs of at least this many bytes find where their opening ends from a quotient, shorter ones
// from a square root (see OpeningLength).
constexpr int32_t OPENING_QUOTIENT_LEAST = 512;

// How many leading bytes of a run (at most `count`) have a dividend that is not negative. The
// dividend of byte i is then S(i) = seedRest + sum of (j - length) for j <= i, which falls
// strictly as i grows (i < count <= length). A run longer than the seed's rest has none;
// otherwise length <= seedRest < modulus <= 2^15 (the vector paths' limit), so every term fits
// 32 bits. A run whose last dividend is not negative lies in the opening whole, as most short
// runs under most keys do: one integer test finds that. Otherwise a first guess is put right by
// the exact test of its neighbours:
// - Below q = seedRest / length, (i + 1) * length is at most seedRest, so S(i) is at least
//   T(i) = i * (i + 1) / 2 and not negative: the first negative dividend is at q or past it, by
//   about T(q) / length more bytes, a few from OPENING_QUOTIENT_LEAST bytes on (q below 64). The
//   guess the lanes' runs take (over 1 KiB): the root below cost them more than their set-up, in
//   the 32-bit build's x87 code, which sets the control word twice.
// - For shorter runs, which may walk far from q, the first integer past the smaller root of
//   S(i) = 0, i^2 - (2 * length - 1) * i + 2 * (seedRest - length) = 0, in floating point; its
//   inputs are exact in a double.
int32_t OpeningLength(int32_t seedRest, int32_t length, int32_t count) {
    if (count <= 0 || length > seedRest) return 0;
    const auto dividend = [&](int32_t i) { return seedRest - (i + 1) * length + i * (i + 1) / 2; };
    if (dividend(count - 1) >= 0) return count;
    int32_t low = count;  // no root: no dividend in reach is negative
    if (length >= OPENING_QUOTIENT_LEAST) {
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

// `fill` bytes of the key (with its terminating zero) repeated, `period` bytes each: one copy,
// then the bytes already written copied onto their continuation, doubling each time.
void FillRing(unsigned char* ring, const unsigned char* key, int32_t period, int32_t fill) {
    int32_t done = fill < period ? fill : period;
    std::memcpy(ring, key, static_cast<std::size_t>(done));
    while (done < fill) {
        // Until the last copy a whole number of periods is written (period times a power of
        // two), so the continuation starts the key again.
        const int32_t chunk = fill - done < done ? fill - done : done;
        std::memcpy(ring + done, ring, static_cast<std::size_t>(chunk));
        done += chunk;
    }
}

// The ring through `path`'s unit: its byte shuffle for key periods that fit one, its copies of
// the key for longer ones, else the C library's copies.
void FillRingThrough(const KeystreamVectorPath& path, unsigned char* ring, const unsigned char* key,
                     int32_t period, int32_t fill) {
    if (path.ring != nullptr && period <= KEYSTREAM_RING_PERIOD_MOST) {
        path.ring(ring, key, period, fill);
    } else if (path.repeat != nullptr && period >= KEYSTREAM_REPEAT_PERIOD_LEAST) {
        path.repeat(ring, key, period, fill);
    } else {
        FillRing(ring, key, period, fill);
    }
}

// The built-in modulus's table serves the kernels where it exists and is at least a block long.
constexpr bool TRIANGLES_SERVE = STREAM_MODULUS <= VECTOR_MODULUS_MOST && STREAM_MODULUS >= WIDEST;

// The table kernel's start for a run from `cursor` on (the carried cursor of a run near 2^31
// bytes, else byte 0 with the seed). Over the run u_i = u_(i-1) + (length - i), so
// u_i = base - T(length - 1 - i) modulo the modulus for one base, T(n) = n * (n + 1) / 2: the
// table's entry (i - length) modulo the modulus. base is taken from the byte before the cursor.
int32_t TableBase(const KeystreamRun& run, const KeystreamCursor& cursor) {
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
int32_t TableEntryOf(const KeystreamRun& run, int32_t i) {
    const int32_t at = (i - run.length) % STREAM_MODULUS;
    return at < 0 ? at + STREAM_MODULUS : at;
}

// The bytes from `i` (fewer than a block, after at least one whole block) to the run's end take
// one more block through the table kernel. It ends where the run ends and leaves the bytes it
// shares with the last whole block as they are; its table entries and key bytes start that many
// before those of byte i, whose ring position is `ringPos`. The ring's filled bytes cover every
// key byte it reads, past a wrap too.
void TableLastBlock(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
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
void ApplyTable(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                const KeystreamCursor& cursor, int32_t opening, const unsigned char* ring,
                int32_t ringLength) {
    const int32_t base = TableBase(run, cursor);
    int32_t at = TableEntryOf(run, cursor.index);
    const int widthShift = std::countr_zero(static_cast<uint32_t>(path.width));
    int32_t i = cursor.index;
    const int32_t blocks = (count - i) >> widthShift;
    const int32_t ringPos =
        path.table(run.data + i, blocks, &at, base, opening, ring, cursor.keyPos, ringLength);
    i += blocks * path.width;
    if (i < count) TableLastBlock(run, count, path, i, base, opening, ring, ringPos, ringLength);
}

}  // namespace

// A long run: the opening through the full kernel, then one period of the keystream into a
// buffer (continued by a block, which repeats its start), and the rest of the run mixed with the
// buffer. A function of its own so that the buffer, a period long, is on the stack only for
// these runs: the MinGW build probes every page of a frame that large, on every call.
static KEYSTREAM_NOINLINE void MixRepeating(const KeystreamRun& run, int32_t count,
                                            const KeystreamVectorPath& path, int32_t i,
                                            int32_t openingBlocks, int32_t streamPeriod,
                                            const unsigned char* ring, int32_t ringPos,
                                            int32_t ringLength, KeystreamLanes* lanes) {
    const int32_t width = path.width;
    const int widthShift = std::countr_zero(static_cast<uint32_t>(width));
    ringPos = path.transform(run.data + i, openingBlocks, ring, ringPos, ringLength, lanes);
    i += openingBlocks * width;
    unsigned char stream[STREAM_CAPACITY];
    path.fill(stream, (streamPeriod + width - 1) / width + 1, lanes);
    // Bytes up to a cache line's start one by one, so that no block's store straddles two lines.
    const auto head =
        static_cast<int32_t>((0u - reinterpret_cast<uintptr_t>(run.data + i)) % MIX_ALIGNMENT);
    for (int32_t k = 0; k < head; ++k) {
        KeystreamMix(&run.data[i + k], ring[ringPos], stream[k]);
        ringPos = ringPos + 1 < ringLength ? ringPos + 1 : 0;
    }
    i += head;
    int32_t streamPos = head;
    const int32_t rest = (count - i) >> widthShift;
    ringPos =
        path.mix(run.data + i, rest, stream, &streamPos, streamPeriod, ring, ringPos, ringLength);
    i += rest * width;
    for (int32_t k = 0; i < count; ++i, ++k) {
        KeystreamMix(&run.data[i], ring[ringPos + k], stream[streamPos + k]);
    }
}

// The run through the kernels; kept out of ApplyVector so that its buffers and the scalar
// path's are never on the stack together. Under a run-time modulus the caller has made sure that
// the run is not near 2^31 bytes.
template <typename Modulus>
static KEYSTREAM_NOINLINE void ApplyKernels(const KeystreamRun& run, int32_t count,
                                            const KeystreamVectorPath& path, Modulus modulus) {
    const int32_t m = modulus;
    const int32_t width = path.width;
    // Widths are powers of two: the divisions by them below are shifts.
    const int widthShift = std::countr_zero(static_cast<uint32_t>(width));
    const int32_t period = run.keylen + 1;
    const int32_t streamPeriod = StreamPeriodOf(m) >= STREAM_PERIOD_LEAST ? StreamPeriodOf(m) : 0;
    KeystreamLanes lanes;
    KeystreamCursor cursor = StartCursor(run);
    int32_t opening = 0;
    bool fromStart = true;  // the lanes' values still to be set, from byte 0
    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (-run.length < WRAP_EDGE) {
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
        count - cursor.index >= LONG_RING_RUN ? RING_MIN_LENGTH : SHORT_RING_BLOCKS * width;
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
        FillRingThrough(path, ringBuffer, run.key, period, fill);
        ring = ringBuffer;
    }

    if constexpr (std::is_same_v<Modulus, BuiltInModulus>) {
        if (TRIANGLES_SERVE && !repeats && count - cursor.index < path.tableBelow) {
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
    path.setUp(&lanes, value, run.length % m, step);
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
    ringPos = path.transform(run.data + i, blocks, ring, ringPos, ringLength, &lanes);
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

namespace {

// Over a whole run of n bytes the running sum S(i) = (i + 1) * n - i * (i + 1) / 2 grows from n to
// n * (n + 1) / 2. Where the seed's rest less that stays above -STREAM_MODULUS (as it does from
// a run's own seed, at least -2, for every run shorter than KEYSTREAM_PAIR_BELOW under any
// modulus above 530; not always from where a window of a longer run starts, past its opening),
// every dividend r + (i - length) lies within (-modulus, modulus): the remainder is the dividend
// itself and s - 1 = seedRest - S(i), byte for byte, in the opening and after it.
bool NeedsNoRemainder(const KeystreamRun& run, int32_t count) {
    return run.seedRest - count * (count + 1) / 2 > -STREAM_MODULUS;
}

// Whole runs from KEYSTREAM_SHORT_LEAST to KEYSTREAM_LINEAR_MOST bytes (a host's values, most of
// them) take the closed form: one 16-byte register for those shorter than KEYSTREAM_SHORT_BELOW and
// two for those shorter than KEYSTREAM_PAIR_BELOW that need no remainder (two of 32, where the
// processor has AVX2, for those shorter than KEYSTREAM_WIDE_PAIR_BELOW under most keys), blocks of
// 16 or 32 for the longer ones under a modulus more than 31 times their length (true of them all
// under the default modulus), with no lanes to set up and no table. Their kernels read key byte i
// for byte i: a key shorter than the run, whose terminating zero and start come round again within
// it, is laid out as far as the run reaches.
constexpr int32_t LAID_CAPACITY = KEYSTREAM_LINEAR_MOST + 2 * WIDEST;

// Whether the short kernels (one register or two) take a whole run of `count` bytes, under a key
// that comes round again within it or one that does not.
bool ShortKernelServes(const KeystreamRun& run, int32_t count, bool keyRepeats) {
    return count >= KEYSTREAM_SHORT_LEAST && count < KEYSTREAM_PAIR_BELOW && count == run.length &&
           (run.keylen + 1 < count) == keyRepeats && NeedsNoRemainder(run, count);
}

// Whether KeystreamWidePair* takes a whole run of `count` bytes: as the pairs of 16, but a key
// that comes round again within it only where its period fits a shuffle's table.
bool WidePairServes(const KeystreamRun& run, int32_t count) {
    const int32_t period = run.keylen + 1;
    return count >= KEYSTREAM_PAIR_BELOW && count == run.length &&
           (period >= count || period <= KEYSTREAM_SHUFFLED_PERIOD_MOST) &&
           NeedsNoRemainder(run, count);
}

bool ApplyClosedForm(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path) {
    // Every vector path has SSE2. Short runs that the kernels do not take go to plain code (see
    // ScalarServesBest), longer ones to the blocks below.
    if (count < KEYSTREAM_SHORT_BELOW) return ApplyShortRun(run, count, true);
    if (count < KEYSTREAM_PAIR_BELOW && ApplyPairRun(run, count, true)) return true;
    if (count < KEYSTREAM_WIDE_PAIR_BELOW && path.widePair != nullptr &&
        WidePairServes(run, count)) {
        path.widePair(run.data, count, run.key, run.keylen + 1, run.seedRest);
        return true;
    }
    if (count > KEYSTREAM_LINEAR_MOST || count != run.length ||
        (KEYSTREAM_LINEAR_WIDEST - 1) * count >= STREAM_MODULUS) {
        return false;
    }
    const unsigned char* key = run.key;
    unsigned char laid[LAID_CAPACITY];
    const int32_t period = run.keylen + 1;
    if (period < count) {
        if (path.linearShuffled != nullptr && period <= KEYSTREAM_SHUFFLED_PERIOD_MOST &&
            count >= path.width) {
            path.linearShuffled(run.data, count, run.key, period, run.seedRest, STREAM_MODULUS);
            return true;
        }
        FillRingThrough(path, laid, run.key, period, count);
        key = laid;
    }
    path.linearRun(run.data, count, key, run.seedRest, STREAM_MODULUS);
    return true;
}

// A short run under a key that comes round again within it. AVX2's byte shuffle puts a key whose
// period fits one shuffle's table in place; SSE2 has none, and there the key would have to be
// laid out (see ScalarServesBest). A longer key, which only a run of two registers can come round
// again within, KeystreamPairSse2 lays out. Out of line: the test of the processor's units reads
// a global, which in the 32-bit build's position-independent code sets up a register for it, and
// had cost a host's call on 8 bytes under an 8-byte key 1.02 of its time.
KEYSTREAM_NOINLINE bool ApplyShortRepeating(const KeystreamRun& run, int32_t count) {
    const int32_t period = run.keylen + 1;
    if (!ShortKernelServes(run, count, true)) return false;
    if (period > KEYSTREAM_SHUFFLED_PERIOD_MOST) {
        KeystreamPairSse2(run.data, count, run.key, period, run.seedRest);
        return true;
    }
    if (!KeystreamUnitAvailable(KEYSTREAM_AVX2)) return false;
    if (count < KEYSTREAM_SHORT_BELOW) {
        KeystreamShortShuffledAvx2(run.data, count, run.key, period, run.seedRest);
    } else {
        KeystreamPairShuffledAvx2(run.data, count, run.key, period, run.seedRest);
    }
    return true;
}

}  // namespace

bool ApplyShortRun(const KeystreamRun& run, int32_t count, bool vector) {
    if (!vector || STREAM_MODULUS > VECTOR_MODULUS_MOST) return false;
    if (ShortKernelServes(run, count, false)) {
        KeystreamShortSse2(run.data, count, run.key, run.seedRest);
        return true;
    }
    // The shortest runs, which no kernel takes, are turned away before the call.
    return count >= KEYSTREAM_SHORT_LEAST && run.keylen + 1 < count &&
           ApplyShortRepeating(run, count);
}

bool ApplyPairRun(const KeystreamRun& run, int32_t count, bool vector) {
    if (!vector || STREAM_MODULUS > VECTOR_MODULUS_MOST) return false;
    if (ShortKernelServes(run, count, false)) {
        KeystreamPairSse2(run.data, count, run.key, run.keylen + 1, run.seedRest);
        return true;
    }
    return run.keylen + 1 < count && ApplyShortRepeating(run, count);
}

bool ApplyWidePairRun(const KeystreamRun& run, int32_t count, bool vector) {
    if (!vector || STREAM_MODULUS > VECTOR_MODULUS_MOST || !WidePairServes(run, count) ||
        !KeystreamUnitAvailable(KEYSTREAM_AVX2)) {
        return false;
    }
    KeystreamWidePairAvx2(run.data, count, run.key, run.keylen + 1, run.seedRest);
    return true;
}

void ApplyVector(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path) {
    if (count <= KEYSTREAM_LINEAR_MOST && ApplyClosedForm(run, count, path)) return;
    if (STREAM_MODULUS > VECTOR_MODULUS_MOST || run.keylen + 1 > RING_CAPACITY - 2 * path.width ||
        count < path.width) {
        ApplyScalar(run, count);
    } else {
        ApplyKernels(run, count, path, BuiltInModulus{});
    }
}

bool ApplyVectorModulo(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                       int32_t modulus) {
    if (modulus <= 0 || modulus > VECTOR_MODULUS_MOST ||
        run.keylen + 1 > RING_CAPACITY - 2 * path.width || count < path.width ||
        -run.length < WrapEdgeOf(modulus)) {
        return false;
    }
    ApplyKernels(run, count, path, modulus);
    return true;
}
