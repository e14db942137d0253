// The key ring kernels (kernels.h): the key with its terminating zero repeated to a length of
// at least a block, so that the block kernels read each block's key bytes with one unaligned
// load. The shuffled ring needs what short_key.h lists and PickWhereAbove8(x, limit, a, b) (b's
// bytes where x's are above limit's, signed, a's elsewhere); the copied ring nothing beyond
// block.h.
#pragma once

#include <immintrin.h>

#include "transform/keystream/vector/block.h"
#include "transform/keystream/vector/short_key.h"

namespace {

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

}  // namespace

// Block after block of the key repeated, each shuffled out of the key in registers by the
// block's byte positions modulo the period. It only stores; copying the ring onto itself instead
// would load bytes that the stores just before still hold, which costs a stall at every copy.
template <class Ops>
void KeystreamRingShuffled(unsigned char* ring, const unsigned char* key, int32_t period,
                           int32_t fill) {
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

// Each copy of the key in blocks, the last of them ending with the period (so that none reads
// past it), and no block starting at or past `fill`. Every load is from the key, none from the
// ring's stores just before; copies of the ring onto itself, as the C library makes them, cost a
// call each.
template <class Ops>
void KeystreamRingCopied(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill) {
    constexpr int32_t WIDTH = Ops::WIDTH;
    for (int32_t at = 0; at < fill; at += period) {
        for (int32_t k = 0; k < period && at + k < fill; k += WIDTH) {
            const int32_t from = k + WIDTH <= period ? k : period - WIDTH;
            Ops::Store(ring + at + from, Ops::Load(key + from));
        }
    }
}
