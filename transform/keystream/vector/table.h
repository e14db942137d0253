// The table kernels (kernels.h): over a run u_i = u_(i-1) + (length - i), so u_i = base -
// T(length - 1 - i) modulo the modulus for one base per run, T(n) = n * (n + 1) / 2, and T repeats
// every `modulus` (odd) values of n. One table of T (triangles.cpp), indexed by (i - length)
// modulo the modulus, gives any run's keystream with a subtraction: no lanes to set up. Besides
// what block.h lists, needs Narrow16(a, b) (the 16-bit lanes of a, then of b, each all ones or 0,
// as bytes in that order) and Gt16 (signed 16-bit greater, all ones), unless the unit has
// SubWhereAbove16 (see SubWhereAbove).
#pragma once

#include "transform/keystream/vector/block.h"

namespace {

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

// The table kernels' keystream. With u = base - entry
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
            Ops::Load(LEADING + BLOCK_WIDTH_MAX - (opening < Ops::WIDTH ? opening : Ops::WIDTH));
        const Vec atBase = Ops::Narrow16(Ops::Eq16(h0, base16), Ops::Eq16(h1, base16));
        return Ops::Add8(stream, Ops::AndNot(atBase, Ops::And(leading, periodLow)));
    }
};

}  // namespace

template <class Ops>
int32_t KeystreamTableRun(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                          int32_t opening, const unsigned char* ring, int32_t keyPos,
                          int32_t ringLength) {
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

// The first `keep` bytes' mask is 0, and a byte XORed with 0 is itself (a zero byte is kept as
// the rule keeps it).
template <class Ops>
void KeystreamTableLast(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                        const unsigned char* key, int32_t keep) {
    const typename Ops::Vec mask = Ops::Xor(Ops::Load(key), TableStream<Ops>(base).At(at, opening));
    MixBlock<Ops>(data, Ops::AndNot(Ops::Load(LEADING + BLOCK_WIDTH_MAX - keep), mask));
}
