// The closed-form kernels (kernels.h): a whole run in blocks, each block's keystream the one
// before plus one constant, with no lanes to set up and no table. Besides what block.h lists,
// needs Mullo16 (each 16-bit lane's product, its low 16 bits), Gt16 (signed 16-bit greater, all
// ones) and Broadcast32 (a 32-bit number in every lane, from a register rather than through
// memory); under a shuffled key, what short_key.h lists.
#pragma once

#include "transform/keystream/vector/block.h"
#include "transform/keystream/vector/short_key.h"

namespace {

// What the closed form needs that depends on the block's width W alone: for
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
    // As addresses: the two pointers point into different arrays. The offset alone, one register:
    // a pointer as well makes the loop's numbers spill.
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
// for the run costs a call and a store a block.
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

// The closed form of a whole run, blocks of the unit's width from its start and one more that
// ends with it. WRAPS false: a run whose q never reaches the modulus (its sum needs no remainder)
// skips the tracking of q, which would cost it a good part of its time.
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
    // the 32-bit build has six registers for a loop like this, and any more numbers would live in
    // memory, a store and a load in every block's path.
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

}  // namespace

// The closed form with or without the tracking of wraps: the largest q is the last byte's,
// S(length - 1) - seedRest = length * (length + 1) / 2 - seedRest.
template <class Ops>
void KeystreamClosedForm(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus) {
    if (length * (length + 1) / 2 - seedRest < modulus) {
        LinearBody<Ops, false, LaidKey<Ops>>(data, length, key, 0, seedRest, modulus);
    } else {
        LinearBody<Ops, true, LaidKey<Ops>>(data, length, key, 0, seedRest, modulus);
    }
}

template <class Ops>
void KeystreamClosedFormShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                                 int32_t period, int32_t seedRest, int32_t modulus) {
    if (length * (length + 1) / 2 - seedRest < modulus) {
        LinearBody<Ops, false, ShuffledKey<Ops>>(data, length, key, period, seedRest, modulus);
    } else {
        LinearBody<Ops, true, ShuffledKey<Ops>>(data, length, key, period, seedRest, modulus);
    }
}
