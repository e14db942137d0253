// What every vector kernel shares: blocks mixed into the data, modular arithmetic in lanes, and
// the runs of blocks between the wraps of the sources they read. Written once over a unit's
// operations: a unit (ops_*.h) supplies, as static functions of a register type `Vec` holding
// WIDTH bytes, Load and Store (unaligned), Zero, Set8 and Set16 (every byte or 16-bit lane), Add8,
// Sub8, Add16, Sub16, MinU8 and MinU16 (unsigned minimum), And, Or, AndNot (~a & b), Xor, Eq8 and
// Eq16 (all ones where equal), and ShiftLeftByte16 (each 16-bit lane shifted left by 8 bits). A
// unit with byte masks may add StoreUnlessEqual(p, v, a, b) (stores the bytes of v where a and b
// differ) and InterleaveLow(even, odd) (the low bytes of even's lanes in the even bytes, odd's in
// the odd ones), each fewer operations than the general form. Each family's file names what more
// it needs.
//
// Everything here and in the family files sits in an anonymous namespace or is a template over a
// unit, so every instantiation stays in the unit's file that made it: nothing built for a vector
// unit can stand in for code the rest of the library shares. For the same reason this uses no
// library function, not even std::min.
#pragma once

#include <emmintrin.h>  // the 128-bit tables and loads, built alike for every unit

#include <cstdint>

#include "transform/keystream/vector/kernels.h"

// Built into each of its callers, however many: a vector returned from a function of its own comes
// back through memory in the 32-bit build, which the key patterns that several kernels share
// cannot afford.
#if defined(__GNUC__) || defined(__clang__)
#define KERNEL_INLINE inline __attribute__((always_inline))
#else
#define KERNEL_INLINE inline
#endif

namespace {

// Loaded at LEADING + BLOCK_WIDTH_MAX - n, for n up to the width: n leading bytes set.
const unsigned char LEADING[2 * BLOCK_WIDTH_MAX] = {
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
const unsigned char BYTE_INDEX[BLOCK_WIDTH_MAX] = {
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

// Blocks from `pos` until it reaches `length` (where it wraps), at least one.
inline int32_t BlocksBeforeWrap(int32_t pos, int32_t length, int32_t width) {
    return (length - pos + width - 1) / width;
}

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

}  // namespace
