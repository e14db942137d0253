// The lanes kernels (kernels.h): blocks of W bytes whose lanes each carry their own keystream
// value and step, two modular additions per block and lane, independent of the neighbours. Each
// lane k of a block advances from block to block by its step, and the step by W * W, since over
// a block r_(i+W) = r_i + W * (i - length) + W * (W + 1) / 2. Besides what block.h lists, the
// set-up needs nothing more; everything works on the two halves of a block (its even and its odd
// bytes) as two registers of 16-bit lanes.
#pragma once

#include "transform/keystream/vector/block.h"

namespace {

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

}  // namespace

// The set-up works on the two halves of the block (even and odd bytes) alike: (k + 1) * gain
// modulo m as a sum of gain's doublings chosen by the bits of k + 1.
template <class Ops>
void KeystreamLanesSetUp(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0) {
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

template <class Ops>
int32_t KeystreamLanesRun(unsigned char* data, int32_t blocks, const unsigned char* ring,
                          int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes) {
    using Vec = typename Ops::Vec;
    constexpr int32_t WIDTH = Ops::WIDTH;
    static_assert(WIDTH <= BLOCK_WIDTH_MAX);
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
        const Vec leading =
            Ops::Load(LEADING + BLOCK_WIDTH_MAX - (opening < WIDTH ? opening : WIDTH));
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
void KeystreamLanesFill(unsigned char* out, int32_t blocks, KeystreamLanes* lanes) {
    Lanes<Ops> l(lanes);
    const typename Ops::Vec one = Ops::Set8(1);
    for (int32_t b = 0; b < blocks; ++b) {
        Ops::Store(out, Ops::Sub8(one, l.LowBytes()));
        l.Advance();
        out += Ops::WIDTH;
    }
    l.Save(lanes);
}
