// The vector kernels' interface: plain data only, so that the kernel files, built for SSE2,
// AVX2 or AVX-512, share no inline function with the rest of the library (the linker could
// otherwise keep an AVX2 copy of it for code that runs on any processor).
#pragma once

#include <cstdint>

// Keystream state of one block of W = 16, 32 or 64 consecutive bytes. Byte 2j of the block is in
// entry j, byte 2j + 1 in entry W / 2 + j: each half loads straight into one register, and the
// halves' low bytes interleave back into byte order with one shift and one OR. The keystream
// value of a byte is s = 1 - value, except in the first `opening` bytes of the kernel's data,
// where s - 1 is the residue in [0, modulus) (s = 1 + modulus - value, or 1 when value is 0).
// step is what value gains, modulo `modulus`, from one block to the next, and every step gains
// `stepStep` per block.
struct KeystreamLanes {
    uint16_t value[64];
    uint16_t step[64];
    uint16_t modulus;
    uint16_t stepStep;
    int32_t opening;
};

// The keystream after any run's opening, from one table (keystream_triangles.cpp): byte i of a
// run of `length` bytes has u = base - entries[t] modulo `period` (the build's modulus), where
// t = (i - length) modulo `period` and `base` is one number per run. Entry t is the triangle
// number (period - 1 - t) * (period - t) / 2 modulo `period`, and `low` holds each entry's low
// byte. Both run on by 64 entries that repeat their start, so that a block starting at any
// entry below `period` reads no further.
struct KeystreamTriangles {
    const uint16_t* entries;
    const unsigned char* low;
    int32_t period;
};
extern const KeystreamTriangles KEYSTREAM_TRIANGLES;

// Transforms `blocks` blocks of the kernel's width at `data`, byte j's keystream from entry
// *at + j of KEYSTREAM_TRIANGLES (wrapping at its period) and `base`: s = 1 - u, except in the
// first `opening` bytes, where s - 1 is the residue -u in [0, period). Key bytes come from the
// ring as below. Leaves in *at the entry of the byte after the last block (below the period),
// and returns the final keyPos.
int32_t KeystreamTableSse2(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                           int32_t opening, const unsigned char* ring, int32_t keyPos,
                           int32_t ringLength);
int32_t KeystreamTableAvx2(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                           int32_t opening, const unsigned char* ring, int32_t keyPos,
                           int32_t ringLength);
int32_t KeystreamTableAvx512(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                             int32_t opening, const unsigned char* ring, int32_t keyPos,
                             int32_t ringLength);

// One block at `data` as KeystreamTable* transforms a block from entry `at` (below the period)
// with its key bytes at `key`, except that its first `keep` bytes (fewer than the width) stay as
// they are: so the bytes after a run's last whole block take the kernel too, in a block that ends
// where the run ends.
void KeystreamTableLastSse2(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                            const unsigned char* key, int32_t keep);
void KeystreamTableLastAvx2(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                            const unsigned char* key, int32_t keep);
void KeystreamTableLastAvx512(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                              const unsigned char* key, int32_t keep);

// Transforms `blocks` blocks of the kernel's width at `data`. Key byte j of the run comes from
// ring[keyPos], where keyPos starts at `keyPos` and advances with the data modulo `ringLength`
// (a multiple of keylen + 1 no smaller than the width; the ring holds ringLength + width - 1
// bytes). Leaves in `lanes` the state of the block after the last, and returns the final keyPos.
int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);
int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);
int32_t KeystreamKernelAvx512(unsigned char* data, int32_t blocks, const unsigned char* ring,
                              int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);

// Writes the keystream bytes of `blocks` blocks to `out` and leaves the lanes after them. Only
// past the opening: the lanes' `opening` is not looked at.
void KeystreamFillSse2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes);
void KeystreamFillAvx2(unsigned char* out, int32_t blocks, KeystreamLanes* lanes);
void KeystreamFillAvx512(unsigned char* out, int32_t blocks, KeystreamLanes* lanes);

// Transforms `blocks` blocks at `data` with keystream bytes read from stream[*streamPos], which
// advances with the data modulo `streamPeriod` (the stream holds streamPeriod + width - 1
// bytes), and key bytes from the ring as above; returns the final keyPos.
int32_t KeystreamMixSse2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength);
int32_t KeystreamMixAvx2(unsigned char* data, int32_t blocks, const unsigned char* stream,
                         int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                         int32_t keyPos, int32_t ringLength);
int32_t KeystreamMixAvx512(unsigned char* data, int32_t blocks, const unsigned char* stream,
                           int32_t* streamPos, int32_t streamPeriod, const unsigned char* ring,
                           int32_t keyPos, int32_t ringLength);

// Sets the lanes of the first block from the lane before it: lane k (0-based, in byte order)
// gets value0 + (k + 1) * gain - k * (k + 1) / 2 and step step0 - k * W, modulo the lanes'
// `modulus` (already set; value0, gain and step0 below it).
void KeystreamSetUpSse2(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0);
void KeystreamSetUpAvx2(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0);
void KeystreamSetUpAvx512(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0);

// The sum, modulo 2^32, of (byte ^ 0x80) over `count` bytes: each byte read as signed, plus 128.
uint32_t KeyByteSumSse2(const unsigned char* bytes, uint32_t count);
uint32_t KeyByteSumAvx2(const unsigned char* bytes, uint32_t count);
uint32_t KeyByteSumAvx512(const unsigned char* bytes, uint32_t count);

// How long the key at `bytes` is (up to its first zero byte, and at most `capacity` bytes, which
// must be at least the unit's width), and in *biased the sum, modulo 2^32, of (byte ^ 0x80) over
// those bytes: one pass, which reads no byte at or past `capacity`.
uint32_t KeyMeasureSse2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased);
uint32_t KeyMeasureAvx2(const unsigned char* bytes, uint32_t capacity, uint32_t* biased);
uint32_t KeyMeasureAvx512(const unsigned char* bytes, uint32_t capacity, uint32_t* biased);

// Transforms a whole run of `length` bytes, KEYSTREAM_SHORT_LEAST <= length <
// KEYSTREAM_SHORT_BELOW, in one register: byte i has s = seedRest + 1 - S(i), S(i) = (i + 1) *
// length - i * (i + 1) / 2, the running sum with no remainder taken (the caller makes sure that
// none is due), and its key byte at key[i], for a key that does not come round again within the
// run. Reads and writes no byte outside the run's `length` bytes and the key's.
constexpr int32_t KEYSTREAM_SHORT_LEAST = 8;
constexpr int32_t KEYSTREAM_SHORT_BELOW = 16;
void KeystreamShortSse2(unsigned char* data, int32_t length, const unsigned char* key,
                        int32_t seedRest);
// The same under a key that does, whose `period` (its length with the terminating zero) is below
// `length`: each byte's key byte shuffled out of the key's bytes before its terminating zero,
// which it reads and no more.
void KeystreamShortShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                                int32_t period, int32_t seedRest);
// The same for runs of KEYSTREAM_SHORT_BELOW to KEYSTREAM_PAIR_BELOW - 1 bytes, in two registers:
// KeystreamPairSse2 for a key that does not come round again within the run, or one whose
// `period` is above 16, and KeystreamPairShuffledAvx2 for one that does, whose period is at most
// 16.
constexpr int32_t KEYSTREAM_PAIR_BELOW = 33;
void KeystreamPairSse2(unsigned char* data, int32_t length, const unsigned char* key,
                       int32_t period, int32_t seedRest);
void KeystreamPairShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                               int32_t period, int32_t seedRest);
// The same for runs of KEYSTREAM_PAIR_BELOW to KEYSTREAM_WIDE_PAIR_BELOW - 1 bytes, in two
// registers of 32, under a key that does not come round again within the run or one whose
// `period` is at most 16 (KEYSTREAM_SHUFFLED_PERIOD_MOST).
constexpr int32_t KEYSTREAM_WIDE_PAIR_BELOW = 65;
void KeystreamWidePairAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                           int32_t period, int32_t seedRest);

// A whole run of KEYSTREAM_SHORT_BELOW to KEYSTREAM_LINEAR_MOST bytes, with key byte i at key[i],
// in blocks of W bytes (16; 32 for AVX2) from its start and one more that ends with it, under
// `modulus` (at most 2^15 - 1 and more than (KEYSTREAM_LINEAR_WIDEST - 1) * length) and from any
// rest in (-modulus, modulus). With q = S(i) - seedRest, s - 1 = -q + modulus * K, where K counts
// the multiples of the modulus from itself on that q has reached. Modulo 256, from one block to
// the next the low byte of S(i) gains W * length - W * j - W * (W + 1) / 2 in lane j, whichever
// the block: each block's keystream is the one before plus one constant, and the modulus's low
// byte from the lane where q reaches the next multiple, which within a block it does at most once.
// No table and no lanes: measured with a host's calls, 256 bytes took 0.56 of the time of the
// AVX2 kernels, 512 bytes 0.83, 1 KiB 0.77 to 0.86. KEYSTREAM_LINEAR_MOST is the longest run over
// 32 bytes of which q grows by less than the default modulus (31 * 1056 < 32749).
constexpr int32_t KEYSTREAM_LINEAR_MOST = 1056;
constexpr int32_t KEYSTREAM_LINEAR_WIDEST = 32;
void KeystreamLinearSse2(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus);
// Runs shorter than a block of 32 through KeystreamLinearSse2.
void KeystreamLinearAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus);
// The same for runs of at least 32 bytes under a key whose period (its length with the
// terminating zero) is at most KEYSTREAM_SHUFFLED_PERIOD_MOST, read from the key itself rather
// than laid out: the bytes before its terminating zero, and no more.
constexpr int32_t KEYSTREAM_SHUFFLED_PERIOD_MOST = 16;
void KeystreamLinearShuffledAvx2(unsigned char* data, int32_t length, const unsigned char* key,
                                 int32_t period, int32_t seedRest, int32_t modulus);
// The same in blocks of 16 through AVX2's 128-bit registers, for runs of KEYSTREAM_SHORT_BELOW
// bytes or more: the SSE2 path's closed form on a processor with AVX2.
void KeystreamLinearShuffledNarrowAvx2(unsigned char* data, int32_t length,
                                       const unsigned char* key, int32_t period, int32_t seedRest,
                                       int32_t modulus);

// Writes ring[q] = key[q modulo period] for q below `fill`, and may write on, up to two blocks
// less a byte past it (so the ring needs room for two blocks more). For key periods (the
// key's length with its terminating zero) up to KEYSTREAM_RING_PERIOD_MOST; reads the key's
// `period` bytes and no more. SSE2 has no byte shuffle, and no such function.
constexpr int32_t KEYSTREAM_RING_PERIOD_MOST = 32;
void KeystreamRingAvx2(unsigned char* ring, const unsigned char* key, int32_t period, int32_t fill);
void KeystreamRingAvx512(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill);
// The same for longer keys, periods from KEYSTREAM_REPEAT_PERIOD_LEAST up, writing at most a block
// of 32 less a byte past `fill`. One copy of the key after another, each in blocks loaded from the
// key itself: copies of the ring onto itself, as the C library makes them, cost a call each, and
// a ring of 1 KiB under a 40-byte key took six.
constexpr int32_t KEYSTREAM_REPEAT_PERIOD_LEAST = 32;
void KeystreamRepeatAvx2(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill);
