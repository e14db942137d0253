// The vector kernels' loops, written once over an instruction set's operations (see
// keystream_vector.cpp for the method). Each kernel file includes this, defines the operations
// of its unit and instantiates the loops with them, built with that unit enabled. Everything here
// sits in an anonymous namespace, so every instantiation has internal linkage and stays in the file
// that made it: nothing built for a vector unit can stand in for code the rest of the library
// shares. For the same reason this uses no library function, not even std::min.
//
// An Ops struct supplies, as static functions of a register type `Vec` holding WIDTH bytes: Load
// and Store (unaligned), Zero, Set8 and Set16 (every byte or 16-bit lane), Add8, Sub8, Add16,
// Sub16, MinU16 (unsigned 16-bit minimum), And, Or, AndNot (~a & b), Xor, Eq8 and Eq16 (all ones
// where equal), and ShiftLeftByte16 (each 16-bit lane shifted left by 8 bits). The table kernel
// needs Narrow16(a, b) (the 16-bit lanes of a, then of b, each all ones or 0, as bytes in that
// order), and Gt16 (signed 16-bit greater, all ones) unless the unit has SubWhereAbove16. The key
// measure needs more: MinU8, GreaterI8 (signed), ByteMask (each byte's top bit, one bit a byte),
// SumBytes (the bytes of each 64-bit lane summed into it), Add64, and Total64 (the low 32 bits of
// every 64-bit lane summed); a unit may add SignedPairSums (each 16-bit lane the sum of its two
// bytes read as signed), WidenPairs16 (adjacent 16-bit lanes summed into 32 bits), Add32 and
// Total32 (every 32-bit lane summed), and the measure then sums through them. The key ring, on
// units with a byte shuffle, needs MinU8 too, Broadcast128(x) (x in every 128-bit lane),
// Shuffle8(table, index) (byte i the table's byte index[i] & 15 within its lane, or 0 where
// index[i] has its top bit) and PickWhereAbove8(x, limit, a, b) (b's bytes where x's are above
// limit's, signed, a's elsewhere). A unit with byte masks may add StoreUnlessEqual(p, v, a, b)
// (stores the bytes of v where a and b differ) and InterleaveLow(even, odd) (the low bytes of
// even's lanes in the even bytes, odd's in the odd ones), and SubWhereAbove16 (see SubWhereAbove),
// each fewer operations than the general form. The closed form needs Mullo16 (each 16-bit lane's
// product, its low 16 bits) and Broadcast32 (a 32-bit number in every lane, from a register rather
// than through memory), and under a ShuffledKey what the key ring needs of a byte shuffle.
#pragma once

#include <emmintrin.h>  // the key ring's 128-bit tables, built alike for every unit

#include "transform/keystream/vector/kernels.h"

namespace {

constexpr int32_t MAX_WIDTH = 64;

// Built into each of its callers, however many: a vector returned from a function of its own comes
// back through memory in the 32-bit build, and the key ring's shuffle, which shares its key
// pattern with the closed form's, took 1.1 times as long that way (a host's call on 16 bytes).
#if defined(__GNUC__) || defined(__clang__)
#define KERNEL_INLINE inline __attribute__((always_inline))
#else
#define KERNEL_INLINE inline
#endif

// Loaded at LEADING + MAX_WIDTH - n, for n up to the width: n leading bytes set.
const unsigned char LEADING[2 * MAX_WIDTH] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

// Loaded at BYTE_INDEX: each byte its own index in the block.
const unsigned char BYTE_INDEX[MAX_WIDTH] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

// The lowest set bit of a non-zero mask. Counted in 32-bit halves: a 64-bit count in the 32-bit
// build is a call into the compiler's support library, which from inside a kernel also saves
// and restores its vector registers around the call.
inline uint32_t LowestSetBit(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    const auto low = static_cast<uint32_t>(x);
    if (low != 0) return static_cast<uint32_t>(__builtin_ctz(low));
    return 32u + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(x >> 32)));
#else
    uint32_t n = 0;
    while ((x & 1u) == 0) {
        x >>= 1;
        ++n;
    }
    return n;
#endif
}

// (x + y) mod m for x, y in [0, m), in every 16-bit lane with m <= 2^15 (or with LANE_BITS 8,
// every byte with m <= 2^7): when the sum is below m, sum - m wraps above it.
template <class Ops, int32_t LANE_BITS = 16>
typename Ops::Vec AddMod(typename Ops::Vec x, typename Ops::Vec y, typename Ops::Vec m) {
    if constexpr (LANE_BITS == 8) {
        const typename Ops::Vec sum = Ops::Add8(x, y);
        return Ops::MinU8(sum, Ops::Sub8(sum, m));
    } else {
        const typename Ops::Vec sum = Ops::Add16(x, y);
        return Ops::MinU16(sum, Ops::Sub16(sum, m));
    }
}

// The low bytes of 16-bit lanes in byte order: even's lanes in the even bytes, odd's in the odd.
template <class Ops>
typename Ops::Vec LowBytesInOrder(typename Ops::Vec even, typename Ops::Vec odd) {
    using Vec = typename Ops::Vec;
    if constexpr (requires(Vec v) { Ops::InterleaveLow(v, v); }) {
        return Ops::InterleaveLow(even, odd);
    } else {
        return Ops::Or(Ops::And(even, Ops::Set16(0x00FF)), Ops::ShiftLeftByte16(odd));
    }
}

// The lanes of one block, and their step to the next.
template <class Ops>
struct Lanes {
    using Vec = typename Ops::Vec;
    static constexpr int32_t HALF = Ops::WIDTH / 2;

    Vec valueEven, valueOdd, stepEven, stepOdd, m, stepStep;

    explicit Lanes(const KeystreamLanes* lanes)
        : valueEven(Ops::Load(lanes->value)),
          valueOdd(Ops::Load(lanes->value + HALF)),
          stepEven(Ops::Load(lanes->step)),
          stepOdd(Ops::Load(lanes->step + HALF)),
          m(Ops::Set16(static_cast<short>(lanes->modulus))),
          stepStep(Ops::Set16(static_cast<short>(lanes->stepStep))) {}

    void Save(KeystreamLanes* lanes) const {
        Ops::Store(lanes->value, valueEven);
        Ops::Store(lanes->value + HALF, valueOdd);
        Ops::Store(lanes->step, stepEven);
        Ops::Store(lanes->step + HALF, stepOdd);
    }

    // Low bytes of the lanes in byte order: even lanes in the even bytes, odd in the odd.
    Vec LowBytes() const { return LowBytesInOrder<Ops>(valueEven, valueOdd); }

    void Advance() {
        valueEven = AddMod<Ops>(valueEven, stepEven, m);
        valueOdd = AddMod<Ops>(valueOdd, stepOdd, m);
        stepEven = AddMod<Ops>(stepEven, stepStep, m);
        stepOdd = AddMod<Ops>(stepOdd, stepStep, m);
    }
};

// The block at `data`, whose bytes are `in`: in ^ mask where that is not zero, in where it is.
template <class Ops>
void MixLoadedBlock(unsigned char* data, typename Ops::Vec in, typename Ops::Vec mask) {
    using Vec = typename Ops::Vec;
    if constexpr (requires(Vec v, unsigned char* p) { Ops::StoreUnlessEqual(p, v, v, v); }) {
        // A byte equal to its mask would become 0 and is kept: it is simply not stored.
        Ops::StoreUnlessEqual(data, Ops::Xor(in, mask), in, mask);
    } else {
        const Vec keep = Ops::Eq8(in, mask);
        Ops::Store(data, Ops::Xor(in, Ops::AndNot(keep, mask)));
    }
}

template <class Ops>
void MixBlock(unsigned char* data, typename Ops::Vec mask) {
    MixLoadedBlock<Ops>(data, Ops::Load(data), mask);
}

// What the set-up of a block of W lanes needs that depends on W alone, entry by entry (byte k
// of the block in entry k / 2, or W / 2 + k / 2 for odd k): bit b of k + 1 as a lane mask, the
// triangle number k * (k + 1) / 2, and k * W.
template <int32_t W>
struct SetUpTables {
    static constexpr int32_t BITS = W == 16 ? 5 : W == 32 ? 6 : 7;  // k + 1 is at most W
    uint16_t bit[BITS][W];
    uint16_t triangle[W];
    uint16_t gap[W];
    uint16_t odd[W / 2];  // entry j: the odd byte 2j + 1

    constexpr SetUpTables() : bit{}, triangle{}, gap{}, odd{} {
        for (int32_t k = 0; k < W; ++k) {
            const int32_t entry = (k & 1) != 0 ? W / 2 + k / 2 : k / 2;
            for (int32_t b = 0; b < BITS; ++b) {
                bit[b][entry] = ((k + 1) >> b & 1) != 0 ? 0xFFFF : 0;
            }
            triangle[entry] = static_cast<uint16_t>(k * (k + 1) / 2);
            gap[entry] = static_cast<uint16_t>(k * W);
        }
        for (int32_t j = 0; j < W / 2; ++j) odd[j] = static_cast<uint16_t>(2 * j + 1);
    }
};

template <int32_t W>
constexpr SetUpTables<W> SET_UP_TABLES{};

// x modulo m, in every 16-bit lane (or with LANE_BITS 8, every byte), for x below `bound` (below
// 2^16, or 2^8): m * 2^j taken off where that leaves it smaller, from the largest such multiple
// below the bound down to m itself, so that a small modulus (one given at run time) costs a few
// steps rather than bound / m. Where x is below the multiple, x less it wraps above x.
template <class Ops, int32_t LANE_BITS = 16>
typename Ops::Vec Reduce(typename Ops::Vec x, int32_t bound, int32_t modulus) {
    int32_t multiple = 0;
    for (int32_t k = modulus; k < bound; k *= 2) multiple = k;
    for (; multiple >= modulus; multiple /= 2) {
        if constexpr (LANE_BITS == 8) {
            x = Ops::MinU8(x, Ops::Sub8(x, Ops::Set8(static_cast<char>(multiple))));
        } else {
            x = Ops::MinU16(x, Ops::Sub16(x, Ops::Set16(static_cast<short>(multiple))));
        }
    }
    return x;
}

// -x modulo m for x in [0, m): m - x, and 0 for 0.
template <class Ops>
typename Ops::Vec NegMod(typename Ops::Vec x, typename Ops::Vec m) {
    const typename Ops::Vec r = Ops::Sub16(m, x);
    return Ops::MinU16(r, Ops::Sub16(r, m));
}

// The bodies of KeystreamSetUp*, KeystreamKernel*, KeystreamFill* and KeystreamMix*
// (keystream_kernels.h). The set-up works on the two halves of the block (even and odd bytes)
// alike: (k + 1) * gain modulo m as a sum of gain's doublings chosen by the bits of k + 1.
template <class Ops>
void SetUpBody(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
    using Vec = typename Ops::Vec;
    constexpr int32_t WIDTH = Ops::WIDTH;
    constexpr int32_t HALF = WIDTH / 2;
    const SetUpTables<WIDTH>& tables = SET_UP_TABLES<WIDTH>;
    const int32_t modulus = lanes->modulus;
    const Vec m = Ops::Set16(static_cast<short>(modulus));
    int32_t doubled[SetUpTables<WIDTH>::BITS - 1];
    for (int32_t b = 0, g = gain; b < SetUpTables<WIDTH>::BITS - 1; ++b) {
        doubled[b] = g;
        g += g;
        if (g >= modulus) g -= modulus;
    }
    // The even bytes from the formula; their k + 1 is odd and below W, one bit short of BITS.
    Vec product = Ops::Zero();
    for (int32_t b = 0; b < SetUpTables<WIDTH>::BITS - 1; ++b) {
        const Vec bit = Ops::Load(tables.bit[b]);
        product =
            AddMod<Ops>(product, Ops::And(bit, Ops::Set16(static_cast<short>(doubled[b]))), m);
    }
    const Vec triangle =
        Reduce<Ops>(Ops::Load(tables.triangle), (WIDTH - 1) * WIDTH / 2 + 1, modulus);
    const Vec start = Ops::Set16(static_cast<short>(value0));
    const Vec valueEven = AddMod<Ops>(AddMod<Ops>(start, product, m), NegMod<Ops>(triangle, m), m);
    const Vec gap = Reduce<Ops>(Ops::Load(tables.gap), (WIDTH - 1) * WIDTH + 1, modulus);
    const Vec stepEven = AddMod<Ops>(Ops::Set16(static_cast<short>(step0)), NegMod<Ops>(gap, m), m);
    // Each odd byte k from the even one before it: the value gains gain - k, the step loses W.
    const Vec odd = Reduce<Ops>(Ops::Load(tables.odd), WIDTH, modulus);
    const Vec gainLessOdd =
        AddMod<Ops>(Ops::Set16(static_cast<short>(gain)), NegMod<Ops>(odd, m), m);
    const Vec width = Reduce<Ops>(Ops::Set16(static_cast<short>(WIDTH)), WIDTH + 1, modulus);
    Ops::Store(lanes->value, valueEven);
    Ops::Store(lanes->value + HALF, AddMod<Ops>(valueEven, gainLessOdd, m));
    Ops::Store(lanes->step, stepEven);
    Ops::Store(lanes->step + HALF, AddMod<Ops>(stepEven, NegMod<Ops>(width, m), m));
}

// The bodies of KeystreamKernel*, KeystreamFill* and KeystreamMix* (keystream_kernels.h).
// Blocks from `pos` until it reaches `length` (where it wraps), at least one.
inline int32_t BlocksBeforeWrap(int32_t pos, int32_t length, int32_t width) {
    return (length - pos + width - 1) / width;
}

template <class Ops>
int32_t KernelBody(unsigned char* data, int32_t blocks, const unsigned char* ring, int32_t keyPos,
                   int32_t ringLength, KeystreamLanes* lanes) {
    using Vec = typename Ops::Vec;
    constexpr int32_t WIDTH = Ops::WIDTH;
    static_assert(WIDTH <= MAX_WIDTH);
    Lanes<Ops> l(lanes);
    const Vec one = Ops::Set8(1);
    const Vec zero = Ops::Zero();
    const Vec modulusLow = Ops::Set8(static_cast<char>(lanes->modulus & 0xFF));
    int32_t opening = lanes->opening;
    while (blocks > 0 && opening > 0) {
        Vec stream = Ops::Sub8(one, l.LowBytes());  // low byte of s = 1 - u
        // s = 1 + m - u in the opening, unless u is 0.
        const Vec isZero = Ops::Or(Ops::And(Ops::Eq16(l.valueEven, zero), Ops::Set16(0xFF)),
                                   Ops::ShiftLeftByte16(Ops::Eq16(l.valueOdd, zero)));
        const Vec leading = Ops::Load(LEADING + MAX_WIDTH - (opening < WIDTH ? opening : WIDTH));
        stream = Ops::Add8(stream, Ops::And(Ops::AndNot(isZero, leading), modulusLow));
        opening -= WIDTH;
        MixBlock<Ops>(data, Ops::Xor(Ops::Load(ring + keyPos), stream));
        l.Advance();
        data += WIDTH;
        keyPos += WIDTH;
        if (keyPos >= ringLength) keyPos -= ringLength;
        --blocks;
    }
    // Past the opening: runs of blocks between the ring's wraps.
    while (blocks > 0) {
        const int32_t before = BlocksBeforeWrap(keyPos, ringLength, WIDTH);
        const int32_t run = blocks < before ? blocks : before;
        const unsigned char* key = ring + keyPos;
        for (int32_t b = 0; b < run; ++b) {
            MixBlock<Ops>(data, Ops::Xor(Ops::Load(key), Ops::Sub8(one, l.LowBytes())));
            l.Advance();
            data += WIDTH;
            key += WIDTH;
        }
        blocks -= run;
        keyPos += run * WIDTH;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    l.Save(lanes);
    return keyPos;
}

template <class Ops>
void FillBody(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    Lanes<Ops> l(lanes);
    const typename Ops::Vec one = Ops::Set8(1);
    for (int32_t b = 0; b < blocks; ++b) {
        Ops::Store(out, Ops::Sub8(one, l.LowBytes()));
        l.Advance();
        out += Ops::WIDTH;
    }
    l.Save(lanes);
}

constexpr int32_t MIX_PREFETCH_LINE = 64;
constexpr int32_t MIX_PREFETCH_AHEAD = 2048;

// Runs of blocks between wraps of the ring and of a second periodic source (the stored keystream
// or the table), each run handed to `mix(data, key, at, run)` as one straight stretch; leaves in
// *at the source's position after the last block and returns the ring's.
template <int32_t WIDTH, class Mix>
int32_t RunsBetweenWraps(unsigned char* data, int32_t blocks, int32_t* at, int32_t period,
                         const unsigned char* ring, int32_t keyPos, int32_t ringLength, Mix mix) {
    int32_t t = *at;
    while (blocks > 0) {
        const int32_t keyBefore = BlocksBeforeWrap(keyPos, ringLength, WIDTH);
        const int32_t sourceBefore = BlocksBeforeWrap(t, period, WIDTH);
        int32_t run = keyBefore < sourceBefore ? keyBefore : sourceBefore;
        if (blocks < run) run = blocks;
        mix(data, ring + keyPos, t, run);
        data += run * WIDTH;
        blocks -= run;
        t += run * WIDTH;
        if (t >= period) t -= period;
        keyPos += run * WIDTH;
        if (keyPos >= ringLength) keyPos -= ringLength;
    }
    *at = t;
    return keyPos;
}

template <class Ops>
int32_t MixBody(unsigned char* data, int32_t blocks, const unsigned char* stream,
                int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring, int32_t keyPos,
                int32_t ringLength) {
    constexpr int32_t WIDTH = Ops::WIDTH;
    const auto mix = [stream](unsigned char* bytes, const unsigned char* key, int32_t from,
                              int32_t run) {
        const unsigned char* period = stream + from;
        for (int32_t b = 0; b < run; ++b) {
            // The data comes from memory, and the period and the ring stay in the cache: asking
            // for each line of data well ahead keeps the loop from waiting on it (measured with
            // bench/keystream_bench: 1.0 ms to 0.85 ms for 16 MiB through AVX2). Once per line.
            if ((b * WIDTH) % MIX_PREFETCH_LINE == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(bytes + b * WIDTH + MIX_PREFETCH_AHEAD),
                             _MM_HINT_T0);
            }
            MixBlock<Ops>(bytes + b * WIDTH,
                          Ops::Xor(Ops::Load(key + b * WIDTH), Ops::Load(period + b * WIDTH)));
        }
    };
    return RunsBetweenWraps<WIDTH>(data, blocks, streamPos, streamPeriod, ring, keyPos, ringLength,
                                   mix);
}

// v less `amount` in the bytes whose 16-bit table entry (h0 holding the first half of the
// block's entries, h1 the second) is above `base`.
template <class Ops>
typename Ops::Vec SubWhereAbove(typename Ops::Vec v, typename Ops::Vec h0, typename Ops::Vec h1,
                                typename Ops::Vec base, typename Ops::Vec amount) {
    using Vec = typename Ops::Vec;
    if constexpr (requires(Vec x) { Ops::SubWhereAbove16(x, x, x, x, x); }) {
        return Ops::SubWhereAbove16(v, h0, h1, base, amount);
    } else {
        return Ops::Sub8(v,
                         Ops::And(Ops::Narrow16(Ops::Gt16(h0, base), Ops::Gt16(h1, base)), amount));
    }
}

// The table kernels' keystream (KeystreamTable*, keystream_kernels.h). With u = base - entry
// modulo the period, s = 1 - u has the low byte 1 - low(base) + low(entry), less the period's
// low byte where the entry is above base (where u wrapped). An opening byte's s - 1 is the
// residue -u instead, which differs by the period wherever u is not 0, that is, wherever the
// entry is not base.
template <class Ops>
struct TableStream {
    using Vec = typename Ops::Vec;
    static constexpr int32_t HALF = Ops::WIDTH / 2;

    const KeystreamTriangles& table = KEYSTREAM_TRIANGLES;
    Vec base16, start, periodLow;

    explicit TableStream(int32_t base)
        : base16(Ops::Set16(static_cast<short>(base))),
          start(Ops::Set8(static_cast<char>(1 - base))),
          periodLow(Ops::Set8(static_cast<char>(table.period & 0xFF))) {}

    // The low bytes of s of the block from entry t on, in its first `opening` bytes (where that
    // is positive) the opening's.
    Vec At(int32_t t, int32_t opening) const {
        const Vec h0 = Ops::Load(table.entries + t);
        const Vec h1 = Ops::Load(table.entries + t + HALF);
        const Vec stream = SubWhereAbove<Ops>(Ops::Add8(start, Ops::Load(table.low + t)), h0, h1,
                                              base16, periodLow);
        if (opening <= 0) return stream;
        const Vec leading =
            Ops::Load(LEADING + MAX_WIDTH - (opening < Ops::WIDTH ? opening : Ops::WIDTH));
        const Vec atBase = Ops::Narrow16(Ops::Eq16(h0, base16), Ops::Eq16(h1, base16));
        return Ops::Add8(stream, Ops::AndNot(atBase, Ops::And(leading, periodLow)));
    }
};

template <class Ops>
int32_t TableBody(unsigned char* data, int32_t blocks, int32_t* at, int32_t base, int32_t opening,
                  const unsigned char* ring, int32_t keyPos, int32_t ringLength) {
    constexpr int32_t WIDTH = Ops::WIDTH;
    const TableStream<Ops> stream(base);
    const int32_t period = stream.table.period;
    int32_t t = *at;
    while (blocks > 0 && opening > 0) {
        MixBlock<Ops>(data, Ops::Xor(Ops::Load(ring + keyPos), stream.At(t, opening)));
        opening -= WIDTH;
        data += WIDTH;
        t += WIDTH;
        if (t >= period) t -= period;
        keyPos += WIDTH;
        if (keyPos >= ringLength) keyPos -= ringLength;
        --blocks;
    }
    // Past the opening: runs of blocks between wraps of the ring or of the table.
    const auto mix = [&stream](unsigned char* bytes, const unsigned char* key, int32_t from,
                               int32_t run) {
        for (int32_t b = 0; b < run; ++b) {
            MixBlock<Ops>(bytes + b * WIDTH,
                          Ops::Xor(Ops::Load(key + b * WIDTH), stream.At(from + b * WIDTH, 0)));
        }
    };
    *at = t;
    return RunsBetweenWraps<WIDTH>(data, blocks, at, period, ring, keyPos, ringLength, mix);
}

// The body of KeystreamTableLast*: one block whose first `keep` bytes stay as they are. Their
// mask is 0, and a byte XORed with 0 is itself (a zero byte is kept as the rule keeps it).
template <class Ops>
void TableLastBody(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                   const unsigned char* key, int32_t keep) {
    const typename Ops::Vec mask = Ops::Xor(Ops::Load(key), TableStream<Ops>(base).At(at, opening));
    MixBlock<Ops>(data, Ops::AndNot(Ops::Load(LEADING + MAX_WIDTH - keep), mask));
}

// A key of up to 15 characters in one register, read without a byte past them, in the words a
// handler copies a short key in (crypt_value.cpp: the first two and the last two, overlapping
// where they share bytes), so that each load is served by the one store before it that wrote its
// bytes; a wider load across several of them waits until they reach the cache. Lanes 0 to 7 hold
// its first eight bytes and 8 to 15 its last eight; under 8 characters lanes 0 to 3 its first
// four and 4 to 7 its last four; under 4, lanes 0 to 2 its bytes. Built in registers: the 32-bit
// build's 64-bit halves from a register went through memory, each a wider load than the stores
// before it.
template <class Ops>
KERNEL_INLINE __m128i ShortKeyWords(const unsigned char* key, int32_t keylen) {
    const auto word = [key](int32_t at) {
        int32_t w;
        __builtin_memcpy(&w, key + at, sizeof w);
        return w;
    };
    if (keylen >= 8) {
        const __m128i low = _mm_insert_epi32(_mm_cvtsi32_si128(word(0)), word(4), 1);
        return _mm_insert_epi32(_mm_insert_epi32(low, word(keylen - 8), 2), word(keylen - 4), 3);
    }
    if (keylen >= 4) return _mm_insert_epi32(_mm_cvtsi32_si128(word(0)), word(keylen - 4), 1);
    int32_t bytes = 0;
    for (int32_t i = 0; i < keylen; ++i) bytes |= key[i] << (8 * i);
    return _mm_cvtsi32_si128(bytes);
}

// The lane of ShortKeyWords that holds key byte p (below keylen), or for the key's terminating
// zero, at keylen, an index with its top bit, where the shuffle gives 0.
constexpr unsigned char ShortKeyLane(int32_t keylen, int32_t p) {
    if (p >= keylen) return 0x80;
    if (keylen >= 8) return static_cast<unsigned char>(p < 8 ? p : p + 16 - keylen);
    if (keylen >= 4) return static_cast<unsigned char>(p < 4 ? p : p + 8 - keylen);
    return static_cast<unsigned char>(p);
}

// A short run (KeystreamShort*) sits in one 16-byte register as its first 8 bytes and its last 8,
// which overlap unless the run is a whole block: two loads and two stores that touch only the
// run's bytes, where a byte-wise loop would carry the keystream from byte to byte. Lane k holds
// byte ShortRunByte(length, k) of the run.
constexpr int32_t ShortRunByte(int32_t length, int32_t lane) {
    return lane < 8 ? lane : length - 16 + lane;
}

// The low byte of -S(i), S(i) = (i + 1) * length - i * (i + 1) / 2, for byte i of a whole run:
// the run's keystream at that byte, less its seed.
constexpr unsigned char StreamLowOf(int32_t length, int32_t i) {
    return static_cast<unsigned char>(-((i + 1) * length - i * (i + 1) / 2) & 0xFF);
}

// The lane of ShortKeyWords that holds the key byte of run byte i, under a key of keylen
// characters that comes round again after its terminating zero.
constexpr unsigned char KeyLaneOf(int32_t keylen, int32_t i) {
    return ShortKeyLane(keylen, i % (keylen + 1));
}

// Row length - KEYSTREAM_SHORT_LEAST: in each lane the low byte of -S(i) of the byte i it holds.
constexpr int32_t SHORT_RUN_ROWS = KEYSTREAM_SHORT_BELOW - KEYSTREAM_SHORT_LEAST;
struct ShortRunLanes {
    unsigned char stream[SHORT_RUN_ROWS][16];

    constexpr ShortRunLanes() : stream{} {
        for (int32_t length = KEYSTREAM_SHORT_LEAST; length < KEYSTREAM_SHORT_BELOW; ++length) {
            for (int32_t lane = 0; lane < 16; ++lane) {
                stream[length - KEYSTREAM_SHORT_LEAST][lane] =
                    StreamLowOf(length, ShortRunByte(length, lane));
            }
        }
    }
};

constexpr ShortRunLanes SHORT_RUN_LANES{};

// Shuffles out of ShortKeyWords. pattern[keylen]: the key's period in order. run[keylen][row]: the
// key byte of each lane of a short run of KEYSTREAM_SHORT_LEAST + row bytes.
struct ShortKeyShuffles {
    unsigned char pattern[16][16];
    unsigned char run[16][SHORT_RUN_ROWS][16];

    constexpr ShortKeyShuffles() : pattern{}, run{} {
        for (int32_t keylen = 0; keylen < 16; ++keylen) {
            for (int32_t p = 0; p < 16; ++p) pattern[keylen][p] = ShortKeyLane(keylen, p);
            for (int32_t row = 0; row < SHORT_RUN_ROWS; ++row) {
                for (int32_t lane = 0; lane < 16; ++lane) {
                    run[keylen][row][lane] =
                        KeyLaneOf(keylen, ShortRunByte(KEYSTREAM_SHORT_LEAST + row, lane));
                }
            }
        }
    }
};

constexpr ShortKeyShuffles SHORT_KEY_SHUFFLES{};

// The key's `period` bytes (at most 16: one shuffle's table) in every 128-bit lane, the last of
// them its terminating zero, which is not read but shuffled in.
template <class Ops>
KERNEL_INLINE typename Ops::Vec ShortKeyPattern(const unsigned char* key, int32_t period) {
    const int32_t keylen = period - 1;
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHORT_KEY_SHUFFLES.pattern[keylen]));
    return Ops::Broadcast128(_mm_shuffle_epi8(ShortKeyWords<Ops>(key, keylen), order));
}

// The body of KeystreamShort*, on a unit of 16-byte registers, with the key bytes of the run's
// lanes in `key`.
template <class Ops>
void ShortRunBody(unsigned char* data, int32_t length, typename Ops::Vec key, int32_t seedRest) {
    using Vec = typename Ops::Vec;
    static_assert(Ops::WIDTH == 16);
    const auto half = [](const unsigned char* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    const uint32_t seed = (static_cast<uint32_t>(seedRest) + 1u) & 0xFFu;
    const Vec stream = Ops::Add8(Ops::Broadcast32(seed * 0x01010101u),
                                 Ops::Load(SHORT_RUN_LANES.stream[length - KEYSTREAM_SHORT_LEAST]));
    const Vec bytes = _mm_unpacklo_epi64(half(data), half(data + length - 8));
    const Vec mask = Ops::Xor(key, stream);
    // A byte equal to its mask would become 0 and is kept.
    const Vec mixed = Ops::Xor(bytes, Ops::AndNot(Ops::Eq8(bytes, mask), mask));
    // Where the halves overlap, both hold the same bytes: the order of the stores does not
    // matter.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + length - 8),
                     _mm_unpackhi_epi64(mixed, mixed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data), mixed);
}

// A short run's key where the key comes round again within it, each lane's byte shuffled out of
// the key's words, for a unit with a byte shuffle.
template <class Ops>
KERNEL_INLINE typename Ops::Vec ShortRunShuffledKey(const unsigned char* key, int32_t period,
                                                    int32_t length) {
    const int32_t keylen = period - 1;
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
        SHORT_KEY_SHUFFLES.run[keylen][length - KEYSTREAM_SHORT_LEAST]));
    return _mm_shuffle_epi8(ShortKeyWords<Ops>(key, keylen), lanes);
}

// A run of W to 2 * W bytes (KeystreamPair*, W = 16, from KEYSTREAM_SHORT_BELOW to
// KEYSTREAM_PAIR_BELOW - 1 bytes; KeystreamWidePair*, W = 32, from KEYSTREAM_PAIR_BELOW to
// KEYSTREAM_WIDE_PAIR_BELOW - 1) sits in two registers of W bytes, its first W bytes and its
// last W, which overlap unless the run is 2 * W bytes long: one register each, as a short run's
// halves, where the closed form's blocks cost their set-up. Register 0 holds bytes 0 to W - 1,
// register 1 the last W.
static_assert(KEYSTREAM_SHORT_BELOW == 16 && KEYSTREAM_PAIR_BELOW == 2 * 16 + 1 &&
              KEYSTREAM_WIDE_PAIR_BELOW == 2 * 32 + 1);
template <int32_t W>
constexpr int32_t PairRunByte(int32_t length, int32_t half, int32_t lane) {
    return half == 0 ? lane : length - W + lane;
}

// Row length - W: for each register's lanes the low byte of -S(i).
template <int32_t W>
struct PairRunStreams {
    unsigned char row[W + 1][2][W];

    constexpr PairRunStreams() : row{} {
        for (int32_t r = 0; r <= W; ++r) {
            const int32_t length = W + r;
            for (int32_t half = 0; half < 2; ++half) {
                for (int32_t lane = 0; lane < W; ++lane) {
                    row[r][half][lane] = StreamLowOf(length, PairRunByte<W>(length, half, lane));
                }
            }
        }
    }
};

template <int32_t W>
constexpr PairRunStreams<W> PAIR_RUN_STREAMS{};

// [keylen][i]: the lane of ShortKeyWords that holds the key byte of run byte i, for keys of up to
// 15 characters and the bytes of a pair of registers of W: a register's lanes are the W entries
// from its first byte on.
template <int32_t W>
struct PairKeyLanes {
    unsigned char row[16][2 * W];

    constexpr PairKeyLanes() : row{} {
        for (int32_t keylen = 0; keylen < 16; ++keylen) {
            for (int32_t i = 0; i < 2 * W; ++i) row[keylen][i] = KeyLaneOf(keylen, i);
        }
    }
};

template <int32_t W>
constexpr PairKeyLanes<W> PAIR_KEY_LANES{};

// The body of KeystreamPair* and KeystreamWidePair*, on a unit of W-byte registers, with the key
// bytes of the run's first W bytes in `keyFirst` and of its last W in `keyLast`. Both registers
// are loaded before either is stored; where they overlap, both hold the same bytes.
template <class Ops>
void PairRunBody(unsigned char* data, int32_t length, typename Ops::Vec keyFirst,
                 typename Ops::Vec keyLast, int32_t seedRest) {
    using Vec = typename Ops::Vec;
    constexpr int32_t W = Ops::WIDTH;
    const auto& streams = PAIR_RUN_STREAMS<W>.row[length - W];
    const uint32_t seed = (static_cast<uint32_t>(seedRest) + 1u) & 0xFFu;
    const Vec start = Ops::Broadcast32(seed * 0x01010101u);
    const Vec first = Ops::Load(data);
    const Vec last = Ops::Load(data + length - W);
    MixLoadedBlock<Ops>(data + length - W, last,
                        Ops::Xor(keyLast, Ops::Add8(start, Ops::Load(streams[1]))));
    MixLoadedBlock<Ops>(data, first, Ops::Xor(keyFirst, Ops::Add8(start, Ops::Load(streams[0]))));
}

// A pair's body with each register's key bytes shuffled out of the key's words, for a key of
// `period` 16 or less that comes round again within the run, on a unit with a byte shuffle.
template <class Ops>
void PairRunShuffledBody(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t period, int32_t seedRest) {
    constexpr int32_t W = Ops::WIDTH;
    const int32_t keylen = period - 1;
    const typename Ops::Vec words = Ops::Broadcast128(ShortKeyWords<Ops>(key, keylen));
    const unsigned char* lanes = PAIR_KEY_LANES<W>.row[keylen];
    PairRunBody<Ops>(data, length, Ops::Shuffle8(words, Ops::Load(lanes)),
                     Ops::Shuffle8(words, Ops::Load(lanes + length - W)), seedRest);
}

// A block width (or two) modulo each key period a ring is shuffled for.
template <int32_t WIDTH>
struct RingAdvance {
    unsigned char of[KEYSTREAM_RING_PERIOD_MOST + 1];

    constexpr RingAdvance() : of{} {
        for (int32_t period = 1; period <= KEYSTREAM_RING_PERIOD_MOST; ++period) {
            of[period] = static_cast<unsigned char>(WIDTH % period);
        }
    }
};

template <int32_t WIDTH>
constexpr RingAdvance<WIDTH> RING_ADVANCE{};

// Block after block of the ring, two at a time: `block(position)` makes the block whose bytes
// are at the key positions (below the period) in `position`.
template <class Ops, class Block>
void ShuffleRing(unsigned char* ring, int32_t period, int32_t fill, Block block) {
    using Vec = typename Ops::Vec;
    constexpr int32_t WIDTH = Ops::WIDTH;
    // Key positions stay below the period and advance by less than it: AddMod's range.
    const Vec wrap = Ops::Set8(static_cast<char>(period));
    // A block starts WIDTH mod period further into the key than the one before (a table rather
    // than a division, which costs more than the few blocks of a short run). Two blocks at a
    // time, each two on from the last: two chains of additions rather than one twice as long.
    Vec even = Reduce<Ops, 8>(Ops::Load(BYTE_INDEX), WIDTH, period);
    Vec odd =
        AddMod<Ops, 8>(even, Ops::Set8(static_cast<char>(RING_ADVANCE<WIDTH>.of[period])), wrap);
    const Vec step = Ops::Set8(static_cast<char>(RING_ADVANCE<2 * WIDTH>.of[period]));
    for (int32_t q = 0; q < fill; q += 2 * WIDTH) {
        Ops::Store(ring + q, block(even));
        Ops::Store(ring + q + WIDTH, block(odd));
        even = AddMod<Ops, 8>(even, step, wrap);
        odd = AddMod<Ops, 8>(odd, step, wrap);
    }
}

// The body of KeystreamRing*: block after block of the key repeated, each shuffled out of the key
// in registers by the block's byte positions modulo the period. It only stores; copying the
// ring onto itself instead would load bytes that the stores just before still hold, which costs
// a stall at every copy.
template <class Ops>
void RingBody(unsigned char* ring, const unsigned char* key, int32_t period, int32_t fill) {
    using Vec = typename Ops::Vec;
    if (period <= 16) {
        const Vec pattern = ShortKeyPattern<Ops>(key, period);
        ShuffleRing<Ops>(ring, period, fill,
                         [pattern](Vec position) { return Ops::Shuffle8(pattern, position); });
        return;
    }
    // Two tables: the key's first 16 bytes, and its last 16, where position p is at p + 16 -
    // period. Positions 16 on are taken from the tail; below, the tail's index may be negative
    // (the shuffle gives 0), and the head serves.
    const auto table = [](const unsigned char* p) {
        return Ops::Broadcast128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    const Vec head = table(key);
    const Vec tail = table(key + period - 16);
    const Vec intoTail = Ops::Set8(static_cast<char>(16 - period));
    const Vec lastOfHead = Ops::Set8(15);
    ShuffleRing<Ops>(ring, period, fill, [=](Vec position) {
        return Ops::PickWhereAbove8(position, lastOfHead, Ops::Shuffle8(head, position),
                                    Ops::Shuffle8(tail, Ops::Add8(position, intoTail)));
    });
}

// The body of KeystreamRepeat*: each copy of the key in blocks, the last of them ending with the
// period (so that none reads past it), and no block starting at or past `fill`. Every load is
// from the key, none from the ring's stores just before.
template <class Ops>
void RepeatBody(unsigned char* ring, const unsigned char* key, int32_t period, int32_t fill) {
    constexpr int32_t WIDTH = Ops::WIDTH;
    for (int32_t at = 0; at < fill; at += period) {
        for (int32_t k = 0; k < period && at + k < fill; k += WIDTH) {
            const int32_t from = k + WIDTH <= period ? k : period - WIDTH;
            Ops::Store(ring + at + from, Ops::Load(key + from));
        }
    }
}

// The sum, modulo 2^32, of (byte ^ 0x80) over `count` bytes (KeyByteSum*).
template <class Ops>
uint32_t KeyByteSumBody(const unsigned char* bytes, uint32_t count) {
    using Vec = typename Ops::Vec;
    constexpr uint32_t WIDTH = Ops::WIDTH;
    const Vec bias = Ops::Set8(static_cast<char>(0x80));
    Vec sum = Ops::Zero();
    uint32_t i = 0;
    for (; i + WIDTH <= count; i += WIDTH) {
        sum = Ops::Add64(sum, Ops::SumBytes(Ops::Xor(Ops::Load(bytes + i), bias)));
    }
    uint32_t total = Ops::Total64(sum);
    for (; i < count; ++i) total += bytes[i] ^ 0x80u;
    return total;
}

// The key's length (up to its first zero byte, at most `capacity`) and its biased byte sum, in
// one pass over the host's block (KeyMeasure*). Reads the block only within `capacity`, which is
// at least the width.
template <class Ops>
uint32_t KeyMeasureBody(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    using Vec = typename Ops::Vec;
    constexpr uint32_t WIDTH = Ops::WIDTH;
    const Vec bias = Ops::Set8(static_cast<char>(0x80));
    const Vec zero = Ops::Zero();
    const Vec index = Ops::Load(BYTE_INDEX);
    Vec sum = zero;
    uint32_t i = 0;
    uint32_t length = capacity;
    // Four blocks at a time while none of them holds a zero byte: one test for the four. A unit
    // that sums signed byte pairs in one operation adds the bytes as they are, into 32-bit
    // lanes, and their bias once at the end: a multiply-add and an addition a block, and one
    // widening for the four, where the bias, the SAD and an addition take three a block. A
    // host's call on 8 bytes under a 1 KiB key took 0.93 of its time that way.
    constexpr bool PAIRS = requires(Vec v) {
        Ops::SignedPairSums(v);
    };
    Vec signedSum = zero;
    for (; capacity - i >= 4 * WIDTH; i += 4 * WIDTH) {
        const Vec v0 = Ops::Load(bytes + i);
        const Vec v1 = Ops::Load(bytes + i + WIDTH);
        const Vec v2 = Ops::Load(bytes + i + 2 * WIDTH);
        const Vec v3 = Ops::Load(bytes + i + 3 * WIDTH);
        const Vec least = Ops::MinU8(Ops::MinU8(v0, v1), Ops::MinU8(v2, v3));
        if (Ops::ByteMask(Ops::Eq8(least, zero)) != 0) break;
        if constexpr (PAIRS) {
            // Each 16-bit lane gains four pairs, at most 4 * 256 in size: no carry out of it.
            const Vec pairs =
                Ops::Add16(Ops::Add16(Ops::SignedPairSums(v0), Ops::SignedPairSums(v1)),
                           Ops::Add16(Ops::SignedPairSums(v2), Ops::SignedPairSums(v3)));
            signedSum = Ops::Add32(signedSum, Ops::WidenPairs16(pairs));
        } else {
            const Vec sum01 =
                Ops::Add64(Ops::SumBytes(Ops::Xor(v0, bias)), Ops::SumBytes(Ops::Xor(v1, bias)));
            const Vec sum23 =
                Ops::Add64(Ops::SumBytes(Ops::Xor(v2, bias)), Ops::SumBytes(Ops::Xor(v3, bias)));
            sum = Ops::Add64(sum, Ops::Add64(sum01, sum23));
        }
    }
    // Each byte's bias is 128 over its value read as signed.
    uint32_t pairTotal = 0;
    if constexpr (PAIRS) pairTotal = Ops::Total32(signedSum) + 128u * i;
    // Then whole blocks, and then the last WIDTH bytes before the capacity, of which only those
    // past the blocks count; each block is summed up to its first zero byte, where the key ends.
    while (i < capacity) {
        const uint32_t at = capacity - i >= WIDTH ? i : capacity - WIDTH;
        const Vec v = Ops::Load(bytes + at);
        const Vec fresh = Ops::GreaterI8(index, Ops::Set8(static_cast<char>(i - at - 1)));
        const uint32_t zeros = Ops::ByteMask(Ops::And(Ops::Eq8(v, zero), fresh));
        Vec counted = fresh;
        if (zeros != 0) {
            const uint32_t end = LowestSetBit(zeros);
            counted = Ops::And(counted, Ops::GreaterI8(Ops::Set8(static_cast<char>(end)), index));
            length = at + end;
        }
        sum = Ops::Add64(sum, Ops::SumBytes(Ops::And(Ops::Xor(v, bias), counted)));
        if (zeros != 0) break;
        i = at + WIDTH;
    }
    *biased = Ops::Total64(sum) + pairTotal;
    return length;
}

// What the closed form (KeystreamLinear*) needs that depends on the block's width W alone: for
// the even bytes 2k and the odd bytes 2k + 1 of a block, as 16-bit entries, their index j and
// its triangle number T(j) = j * (j + 1) / 2; and per byte, modulo 256, T(j), T(j) - W * j, and
// W * j + T(W), which with -W * length is what byte j's keystream gains from one block to the
// next (T(i + W) - T(i) = W * i + T(W), and W * W is 0 modulo 256).
template <int32_t W>
struct ClosedFormTables {
    uint16_t index[2][W / 2];
    uint16_t triangle[2][W / 2];
    unsigned char stream[W];
    unsigned char tail[W];
    unsigned char step[W];

    constexpr ClosedFormTables() : index{}, triangle{}, stream{}, tail{}, step{} {
        for (int32_t j = 0; j < W; ++j) {
            index[j & 1][j / 2] = static_cast<uint16_t>(j);
            triangle[j & 1][j / 2] = static_cast<uint16_t>(j * (j + 1) / 2);
            stream[j] = static_cast<unsigned char>(j * (j + 1) / 2 & 0xFF);
            tail[j] = static_cast<unsigned char>((j * (j + 1) / 2 - W * j) & 0xFF);
            step[j] = static_cast<unsigned char>((W * j + W * (W + 1) / 2) & 0xFF);
        }
    }
};

template <int32_t W>
constexpr ClosedFormTables<W> CLOSED_FORM_TABLES{};

// Where the closed form takes a block's key bytes from. LaidKey: a key laid out byte for byte as
// far as the run reaches (key byte i at key[i]), read at the data's own offset.
template <class Ops>
struct LaidKey {
    using Vec = typename Ops::Vec;
    // As addresses: the two pointers point into different arrays. The offset alone, one register
    // where a pointer as well had made the loop's numbers spill.
    uintptr_t offset = 0;

    LaidKey(const unsigned char* laid, int32_t /*period*/, const unsigned char* data)
        : offset(reinterpret_cast<uintptr_t>(laid) - reinterpret_cast<uintptr_t>(data)) {}

    // The key bytes of the block from byte i of the run at `data` on.
    Vec At(const unsigned char* data, int32_t i) const {
        return Ops::Load(
            reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(data + i) + offset));
    }

    // The block at `data`'s key bytes, where the blocks come one after another from the start.
    Vec Next(const unsigned char* data) { return At(data, 0); }
};

// ShuffledKey: a key whose period (with its terminating zero) fits one shuffle's table, each
// block shuffled out of it in registers by the block's key positions, where laying the key out
// for the run cost a call and a store a block: a host's call on 64 bytes to 1 KiB under an 8-byte
// key takes 0.87 to 0.90 of its time this way.
template <class Ops>
struct ShuffledKey {
    using Vec = typename Ops::Vec;
    static constexpr int32_t W = Ops::WIDTH;
    // Key positions stay below the period and advance by less than it: AddMod's range.
    Vec pattern, position, step, wrap;
    int32_t period;

    ShuffledKey(const unsigned char* key, int32_t keyPeriod, const unsigned char* /*data*/)
        : pattern(ShortKeyPattern<Ops>(key, keyPeriod)),
          position(Reduce<Ops, 8>(Ops::Load(BYTE_INDEX), W, keyPeriod)),
          step(Ops::Set8(static_cast<char>(RING_ADVANCE<W>.of[keyPeriod]))),
          wrap(Ops::Set8(static_cast<char>(keyPeriod))),
          period(keyPeriod) {}

    // The key bytes of the block from byte i of the run at `data` on (once a run: a division).
    Vec At(const unsigned char* /*data*/, int32_t i) const {
        const Vec first = Reduce<Ops, 8>(Ops::Load(BYTE_INDEX), W, period);
        const Vec from = Ops::Set8(static_cast<char>(i % period));
        return Ops::Shuffle8(pattern, AddMod<Ops, 8>(first, from, wrap));
    }

    // The next block's, from the first on.
    Vec Next(const unsigned char* /*data*/) {
        const Vec bytes = Ops::Shuffle8(pattern, position);
        position = AddMod<Ops, 8>(position, step, wrap);
        return bytes;
    }
};

// The closed form of a whole run (KeystreamLinear*), blocks of the unit's width from its start
// and one more that ends with it. WRAPS false: a run whose q never reaches the modulus (its sum
// needs no remainder) skips the tracking of q, which made a host's call on 255 bytes take 1.19
// times as long through SSE2.
template <class Ops, bool WRAPS, class Key>
void LinearBody(unsigned char* data, int32_t length, const unsigned char* keyBytes, int32_t period,
                int32_t seedRest, int32_t modulus) {
    using Vec = typename Ops::Vec;
    constexpr int32_t W = Ops::WIDTH;
    constexpr const ClosedFormTables<W>& TABLES = CLOSED_FORM_TABLES<W>;
    const auto n = static_cast<uint32_t>(length);
    const uint32_t c = static_cast<uint32_t>(seedRest) + 1u;
    const auto m = static_cast<uint32_t>(modulus);
    // A byte, or a 16-bit number, in every lane, from a register.
    const auto byte = [](uint32_t x) { return Ops::Broadcast32((x & 0xFFu) * 0x01010101u); };
    const auto word = [](uint32_t x) { return Ops::Broadcast32((x & 0xFFFFu) * 0x00010001u); };
    // Where byte j's q, from the block's first byte on, has gained at least `distance` (every
    // byte, where that is not positive): j * ahead - T(j), below 2^15 for every byte of a block.
    const auto reached = [word](int32_t ahead, int32_t distance) {
        const Vec gain = word(static_cast<uint32_t>(ahead));
        const Vec below = word(static_cast<uint32_t>(distance - 1));
        const auto half = [gain, below](int32_t odd) {
            return Ops::Gt16(Ops::Sub16(Ops::Mullo16(Ops::Load(TABLES.index[odd]), gain),
                                        Ops::Load(TABLES.triangle[odd])),
                             below);
        };
        return LowBytesInOrder<Ops>(half(0), half(1));
    };
    // Block 0 before any remainder: byte j, c - S(j) = c - (j + 1) * n + T(j).
    const Vec n16 = word(n);
    const Vec jn = LowBytesInOrder<Ops>(Ops::Mullo16(Ops::Load(TABLES.index[0]), n16),
                                        Ops::Mullo16(Ops::Load(TABLES.index[1]), n16));
    Vec stream = Ops::Sub8(Ops::Add8(byte(c - n), Ops::Load(TABLES.stream)), jn);
    const Vec step = Ops::Add8(byte(0u - W * n), Ops::Load(TABLES.step));
    // The remainders: with q = S(i) - seedRest, s - 1 = -q + m * K, where K counts the multiples
    // of m from m on that q has reached (none while q < m: the opening, and the bytes after it
    // until the first wrap). q grows by less than m over a block (the caller makes sure), so K
    // gains at most 1 within it, from the byte where q reaches the next multiple.
    const Vec wrap = byte(m);
    const int32_t q = length - seedRest;
    const int32_t wrapsBefore = q >= modulus ? q / modulus : 0;
    stream = Ops::Add8(stream, byte(m * static_cast<uint32_t>(wrapsBefore)));
    // The last block ends with the run. Its bytes are read before any store, so that no load
    // waits on a store it overlaps; those it shares with the block before come out the same.
    const int32_t tailAt = length - W;
    const Vec tailBytes = Ops::Load(data + tailAt);
    Key key(keyBytes, period, data);
    const Vec tailKey = key.At(data, tailAt);
    // The loop keeps only `beyond`, how far the next multiple lies past the q of the block's last
    // byte (which is (W - 1) * ahead - T(W - 1) past the first's; the block wraps where `beyond`
    // is not positive), one pointer and the key's offset from it (or a shuffled key's positions):
    // the 32-bit build has six registers for a loop like this, and had kept q, next and the key's
    // pointer in memory, a store and a load in every block's path.
    constexpr int32_t LAST_GAIN = W * (W - 1) / 2;
    int32_t beyond = (wrapsBefore + 1) * modulus - q - ((W - 1) * length - LAST_GAIN);
    unsigned char* at = data;
    for (int32_t ahead = length; ahead >= W; ahead -= W, at += W) {
        Vec blockStream = stream;
        if (WRAPS && beyond <= 0) {
            const int32_t distance = beyond + (W - 1) * ahead - LAST_GAIN;
            blockStream = Ops::Add8(stream, Ops::And(reached(ahead, distance), wrap));
            stream = Ops::Add8(stream, wrap);
            beyond += modulus;
        }
        MixBlock<Ops>(at, Ops::Xor(key.Next(at), blockStream));
        stream = Ops::Add8(stream, step);
        // The next block's first q lies W * ahead - T(W) past this one's, and its last byte's
        // gain is W * (W - 1) less.
        beyond -= W * ahead - W * (W + 1) / 2 - W * (W - 1);
    }
    if (length % W != 0) {
        // Byte tailAt + j: c - S(tailAt) + j * (tailAt - n) + T(j), where tailAt - n = -W, and
        // the remainders as above from tailAt's q.
        const auto o = static_cast<uint32_t>(tailAt);
        const uint32_t sum = (o + 1) * n - o * (o + 1) / 2;
        const int32_t tailQ = static_cast<int32_t>(sum) - seedRest;
        const int32_t tailWraps = tailQ >= modulus ? tailQ / modulus : 0;
        const int32_t tailNext = (tailWraps + 1) * modulus;
        Vec tail =
            Ops::Add8(byte(c - sum + m * static_cast<uint32_t>(tailWraps)), Ops::Load(TABLES.tail));
        if (WRAPS && tailQ + (W - 1) * W - W * (W - 1) / 2 >= tailNext) {
            tail = Ops::Add8(tail, Ops::And(reached(W, tailNext - tailQ), wrap));
        }
        MixLoadedBlock<Ops>(data + tailAt, tailBytes, Ops::Xor(tailKey, tail));
    }
}

// KeystreamLinear*: the closed form with or without the tracking of wraps.
template <class Ops, template <class> class Key>
void LinearRunBody(unsigned char* data, int32_t length, const unsigned char* key, int32_t period,
                   int32_t seedRest, int32_t modulus) {
    // The largest q is the last byte's: S(length - 1) - seedRest = length * (length + 1) / 2
    // - seedRest.
    if (length * (length + 1) / 2 - seedRest < modulus) {
        LinearBody<Ops, false, Key<Ops>>(data, length, key, period, seedRest, modulus);
    } else {
        LinearBody<Ops, true, Key<Ops>>(data, length, key, period, seedRest, modulus);
    }
}

}  // namespace
