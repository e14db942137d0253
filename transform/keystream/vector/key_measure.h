// The key measure kernels (kernels.h): a key's byte sum, and its length and byte sum in one pass
// over the host's block. Each byte counts as (byte ^ 0x80), its signed value plus 128, so that
// bytes add without a sign extension. Besides what block.h lists, needs GreaterI8 (signed),
// ByteMask (each byte's top bit, one bit a byte), SumBytes (the bytes of each 64-bit lane summed
// into it), Add64, and Total64 (the low 32 bits of every 64-bit lane summed); a unit may add
// SignedPairSums (each 16-bit lane the sum of its two bytes read as signed), WidenPairs16
// (adjacent 16-bit lanes summed into 32 bits), Add32 and Total32 (every 32-bit lane summed), and
// the measure then sums through them; a unit with mask registers (a type Mask) measures with
// masked loads instead: Leading(n) (the first n bytes, or all), LoadLeading(mask, p) (those
// bytes, nothing read past them), ZeroBytes(mask, v), Keep(mask, v) and HasZeroByte(v).
#pragma once

#include "transform/keystream/vector/block.h"

template <class Ops>
uint32_t KeystreamKeyByteSum(const unsigned char* bytes, uint32_t count) {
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

namespace {

// The measure with byte masks in vector registers: four blocks at a time while none of them
// holds a zero byte, then block by block up to the capacity, the last block overlapping the one
// before.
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
    // widening for the four, where the bias, the SAD and an addition take three a block.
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

// The measure with mask registers and masked loads, which finish a key in fewer steps: four
// blocks at a time as above, then block by block, the last loaded only as far as the capacity (a
// masked load reads nothing past it).
template <class Ops>
uint32_t MaskedKeyMeasureBody(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    using Vec = typename Ops::Vec;
    using Mask = typename Ops::Mask;
    constexpr uint32_t WIDTH = Ops::WIDTH;
    const Vec bias = Ops::Set8(static_cast<char>(0x80));
    Vec sum = Ops::Zero();
    uint32_t i = 0;
    uint32_t length = capacity;
    for (; capacity - i >= 4 * WIDTH; i += 4 * WIDTH) {
        const Vec v0 = Ops::Load(bytes + i);
        const Vec v1 = Ops::Load(bytes + i + WIDTH);
        const Vec v2 = Ops::Load(bytes + i + 2 * WIDTH);
        const Vec v3 = Ops::Load(bytes + i + 3 * WIDTH);
        // One chain: a 32-bit build has eight vector registers, and a second partial minimum
        // would spill one.
        const Vec least = Ops::MinU8(Ops::MinU8(Ops::MinU8(v0, v1), v2), v3);
        if (Ops::HasZeroByte(least)) break;
        const Vec sum01 =
            Ops::Add64(Ops::SumBytes(Ops::Xor(v0, bias)), Ops::SumBytes(Ops::Xor(v1, bias)));
        const Vec sum23 =
            Ops::Add64(Ops::SumBytes(Ops::Xor(v2, bias)), Ops::SumBytes(Ops::Xor(v3, bias)));
        sum = Ops::Add64(sum, Ops::Add64(sum01, sum23));
    }
    // Each block is summed up to its first zero byte, where the key ends.
    while (i < capacity) {
        const Mask inside = Ops::Leading(capacity - i);
        const Vec v = Ops::LoadLeading(inside, bytes + i);
        const Mask zeros = Ops::ZeroBytes(inside, v);
        Mask counted = inside;
        if (zeros != 0) {
            const uint32_t end = LowestSetBit(zeros);
            counted = (Mask{1} << end) - 1;
            length = i + end;
        }
        sum = Ops::Add64(sum, Ops::SumBytes(Ops::Keep(counted, Ops::Xor(v, bias))));
        if (zeros != 0) break;
        i += WIDTH;
    }
    *biased = Ops::Total64(sum);
    return length;
}

}  // namespace

template <class Ops>
uint32_t KeystreamKeyMeasure(const unsigned char* bytes, uint32_t capacity, uint32_t* biased) {
    if constexpr (requires { typename Ops::Mask; }) {
        return MaskedKeyMeasureBody<Ops>(bytes, capacity, biased);
    } else {
        return KeyMeasureBody<Ops>(bytes, capacity, biased);
    }
}
