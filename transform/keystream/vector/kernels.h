// The vector kernels' interface: plain data, and the kernels' declarations. The kernels are
// templates over a unit (below), each defined once in its family's file and built only in the
// file of each unit that has it (unit_*.cpp), with that unit enabled. A unit's type is complete
// only in its own file, so no other file can build a kernel for it, and nothing here is a function
// that the rest of the library could share with vector code (the linker could otherwise keep a
// copy built for AVX2 for code that runs on any processor).
//
// How the keystream vectorises. Byte i's value r_i = s_i - 1 is r_(i-1) + (i - length) modulo the
// modulus (scalar.cpp): the residue in [0, modulus) during the opening, while the dividend is not
// negative, and in (-modulus, 0] from then on. Over a block of W bytes
//     r_(i+W) = r_i + W * (i - length) + W * (W + 1) / 2   (modulo the modulus),
// a quadratic in i. The kernels keep u = -r modulo the modulus (s = 1 - u after the opening), so
// that a modular addition of two such numbers is an addition and an unsigned minimum with the sum
// less the modulus; below 2^15 that fits a 16-bit lane. An opening byte adds the modulus to s
// unless u is 0, so there a kernel adds the modulus's low byte. The key byte repeats every
// keylen + 1 bytes. The XOR and the rule that a zero result keeps the data byte are a compare with
// the would-be XOR mask and a blend (or, with byte masks, a masked store).
//
// Every kernel reads and writes only the bytes its contract names; none keeps state between
// calls but what it leaves in the structures it is handed.
#pragma once

#include <cstdint>

// ---- Lengths and sizes the kernels are built for

// The kernels hold the keystream in 16-bit lanes, which take moduli up to this.
constexpr int32_t VECTOR_MODULUS_MAX = 32767;

// The blocks of the units' kernels, in bytes, and the widest of them.
constexpr int32_t SSE2_BLOCK = 16;
constexpr int32_t AVX2_BLOCK = 32;
constexpr int32_t AVX512_BLOCK = 64;
constexpr int32_t BLOCK_WIDTH_MAX = AVX512_BLOCK;
// A cache line.
constexpr int32_t CACHE_LINE = 64;

// Whole runs in registers: one 16-byte register (the short kernels), two of 16 (the pair
// kernels), two of 32 (the wide pair kernels).
constexpr int32_t SHORT_RUN_MIN = 8;
constexpr int32_t SHORT_RUN_MAX = 15;
constexpr int32_t PAIR_RUN_MIN = 16;
constexpr int32_t PAIR_RUN_MAX = 32;
constexpr int32_t WIDE_PAIR_RUN_MIN = 33;
constexpr int32_t WIDE_PAIR_RUN_MAX = 64;

// Whole runs in closed form, in blocks of up to CLOSED_FORM_WIDTH_MAX bytes: up to the longest
// run over which q (see the closed form) grows by less than the default modulus within a block of
// 32 (31 * 1056 < 32749).
constexpr int32_t CLOSED_FORM_RUN_MAX = 1056;
constexpr int32_t CLOSED_FORM_WIDTH_MAX = AVX2_BLOCK;

// A key whose period (its length with the terminating zero) is at most this fits one byte
// shuffle's table of 16.
constexpr int32_t SHUFFLED_KEY_PERIOD_MAX = 16;
// A key ring is shuffled out of the key in registers for periods up to this (two tables), and
// copied from the key in blocks of 32 from this on.
constexpr int32_t SHUFFLED_RING_PERIOD_MAX = 32;
constexpr int32_t COPIED_RING_PERIOD_MIN = 32;

// ---- The units

// Each names the operations of one instruction set (ops_sse2.h, ops_avx2.h, ops_avx512.h).
// Avx2Narrow is AVX2's 128-bit registers: SSE2's blocks with the byte shuffle SSE2 lacks.
struct Sse2;
struct Avx2;
struct Avx2Narrow;
struct Avx512;

// ---- Lanes (lanes.h): blocks of W bytes, each byte's lane carrying its own value and step

// Keystream state of one block of W = 16, 32 or 64 consecutive bytes. Byte 2j of the block is in
// entry j, byte 2j + 1 in entry W / 2 + j: each half loads straight into one register, and the
// halves' low bytes interleave back into byte order with one shift and one OR. The keystream
// value of a byte is s = 1 - value, except in the first `opening` bytes of the kernel's data,
// where s - 1 is the residue in [0, modulus) (s = 1 + modulus - value, or 1 when value is 0).
// step is what value gains, modulo `modulus`, from one block to the next, and every step gains
// `stepStep` per block.
struct KeystreamLanes {
    uint16_t value[BLOCK_WIDTH_MAX];
    uint16_t step[BLOCK_WIDTH_MAX];
    uint16_t modulus;
    uint16_t stepStep;
    int32_t opening;
};

// Reads `lanes->modulus` and writes the value and step of the first block's lanes from the lane
// before it: lane k (0-based, in byte order) gets value0 + (k + 1) * gain - k * (k + 1) / 2 and
// step step0 - k * W, modulo the modulus (value0, gain and step0 below it). Writes nothing else.
template <class Unit>
void KeystreamLanesSetUp(KeystreamLanes* lanes, int32_t value0, int32_t gain, int32_t step0);

// Transforms `blocks` blocks of W bytes at `data` with the keystream of `lanes`, the first
// `lanes->opening` bytes as opening bytes. Key byte j of the data is ring[keyPos + j], keyPos
// advancing with the data modulo `ringLength` (a multiple of keylen + 1 no smaller than W; the
// ring holds ringLength + W - 1 bytes). Reads and writes only those blocks and reads only those
// ring bytes; leaves in `lanes` the state of the block after the last and returns the final
// keyPos.
template <class Unit>
int32_t KeystreamLanesRun(unsigned char* data, int32_t blocks, const unsigned char* ring,
                          int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);

// Writes the keystream bytes (the low bytes of s) of `blocks` blocks, W bytes each, to `out` and
// leaves the lanes after them. Only past the opening: `lanes->opening` is not read.
template <class Unit>
void KeystreamLanesFill(unsigned char* out, int32_t blocks, KeystreamLanes* lanes);

// ---- Stored period (stored_period.h): the keystream of one period, stored, mixed in again

// Transforms `blocks` blocks of W bytes at `data` with keystream bytes stream[*streamPos + j],
// *streamPos advancing with the data modulo `streamPeriod` (the stream holds streamPeriod + W - 1
// bytes), and key bytes from the ring as KeystreamLanesRun reads them. Asks for data lines ahead
// of the stores (a prefetch reads nothing into the program). Leaves *streamPos after the last
// block and returns the final keyPos.
template <class Unit>
int32_t KeystreamStoredPeriodMix(unsigned char* data, int32_t blocks, const unsigned char* stream,
                                 int32_t* streamPos, int32_t streamPeriod,
                                 const unsigned char* ring, int32_t keyPos, int32_t ringLength);

// ---- Table (table.h): the keystream from one table of the keystream's sums

// The keystream after any run's opening, from one table (triangles.cpp): byte i of a run of
// `length` bytes has u = base - entries[t] modulo `period` (the build's modulus), where
// t = (i - length) modulo `period` and `base` is one number per run. Entry t is the triangle
// number (period - 1 - t) * (period - t) / 2 modulo `period`, and `low` holds each entry's low
// byte. Both run on by BLOCK_WIDTH_MAX entries that repeat their start, so that a block starting
// at any entry below `period` reads no further.
struct KeystreamTriangles {
    const uint16_t* entries;
    const unsigned char* low;
    int32_t period;
};
extern const KeystreamTriangles KEYSTREAM_TRIANGLES;

// Transforms `blocks` blocks of W bytes at `data`, byte j's keystream from entry *at + j of
// KEYSTREAM_TRIANGLES (wrapping at its period) and `base`: s = 1 - u, except in the first
// `opening` bytes, where s - 1 is the residue -u in [0, period). Key bytes from the ring as
// KeystreamLanesRun reads them. Leaves in *at the entry of the byte after the last block (below
// the period) and returns the final keyPos.
template <class Unit>
int32_t KeystreamTableRun(unsigned char* data, int32_t blocks, int32_t* at, int32_t base,
                          int32_t opening, const unsigned char* ring, int32_t keyPos,
                          int32_t ringLength);

// One block of W bytes at `data` as KeystreamTableRun transforms a block from entry `at` (below
// the period) with its key bytes at key[0 .. W), except that its first `keep` bytes (fewer than
// W) are left as they are: so the bytes after a run's last whole block take the kernel too, in a
// block that ends where the run ends.
template <class Unit>
void KeystreamTableLast(unsigned char* data, int32_t at, int32_t base, int32_t opening,
                        const unsigned char* key, int32_t keep);

// ---- Whole runs in registers (short_runs.h)

// These take a whole run from its seed's rest, whose running sums need no remainder: byte i has
// s = seedRest + 1 - S(i), S(i) = (i + 1) * length - i * (i + 1) / 2 (the caller makes sure that
// seedRest - S(length - 1) stays above -modulus). Each reads and writes only the run's `length`
// bytes at `data`, and of the key only the bytes named.

// A run of SHORT_RUN_MIN to SHORT_RUN_MAX bytes in one register, under a key that does not come
// round again within it: key byte i at key[i], for i below `length`.
template <class Unit>
void KeystreamShortRun(unsigned char* data, int32_t length, const unsigned char* key,
                       int32_t seedRest);
// The same under a key that does, whose `period` (its length with the terminating zero) is below
// `length`: each byte's key byte shuffled out of the key's period - 1 bytes, the terminating zero
// shuffled in, not read.
template <class Unit>
void KeystreamShortRunShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                               int32_t period, int32_t seedRest);

// A run of W to 2 * W bytes in two registers of W (the run's first W bytes and its last W): the
// pair kernels of 16 for PAIR_RUN_MIN to PAIR_RUN_MAX bytes, of 32 for WIDE_PAIR_RUN_MIN to
// WIDE_PAIR_RUN_MAX, under a key that does not come round again within the run: key byte i at
// key[i] for i below `length`.
template <class Unit>
void KeystreamPairRun(unsigned char* data, int32_t length, const unsigned char* key,
                      int32_t seedRest);
// The same under a key that does, whose `period` is above W: its `period` bytes, the terminating
// zero among them, laid out on the stack.
template <class Unit>
void KeystreamPairRunLaid(unsigned char* data, int32_t length, const unsigned char* key,
                          int32_t period, int32_t seedRest);
// The same under a key of `period` up to SHUFFLED_KEY_PERIOD_MAX that comes round again within
// the run: key bytes shuffled out of its period - 1 bytes.
template <class Unit>
void KeystreamPairRunShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                              int32_t period, int32_t seedRest);

// ---- Closed form (closed_form.h): whole runs in blocks, each block's keystream from the last

// A whole run of W to CLOSED_FORM_RUN_MAX bytes, in blocks of W from its start and one more that
// ends with it, under `modulus` (at most 2^15 - 1 and more than (CLOSED_FORM_WIDTH_MAX - 1) *
// length) and from any seedRest in (-modulus, modulus). With q = S(i) - seedRest,
// s - 1 = -q + modulus * K, where K counts the multiples of the modulus from itself on that q has
// reached. Modulo 256, from one block to the next the low byte of S(i) gains W * length - W * j -
// W * (W + 1) / 2 in lane j, whichever the block: each block's keystream is the one before plus
// one constant, and the modulus's low byte from the lane where q reaches the next multiple, which
// within a block it does at most once. Key byte i at key[i], for i below `length` (a key shorter
// than the run laid out as far as it reaches). Reads and writes only the run's bytes.
template <class Unit>
void KeystreamClosedForm(unsigned char* data, int32_t length, const unsigned char* key,
                         int32_t seedRest, int32_t modulus);
// The same under a key of `period` up to SHUFFLED_KEY_PERIOD_MAX, read from the key itself (its
// period - 1 bytes) rather than laid out: each block's key bytes shuffled out of it in registers.
template <class Unit>
void KeystreamClosedFormShuffled(unsigned char* data, int32_t length, const unsigned char* key,
                                 int32_t period, int32_t seedRest, int32_t modulus);

// ---- Key ring (key_ring.h): the key repeated, for the block kernels to read in blocks

// Writes ring[q] = key[q modulo period] for q below `fill`, and may write on, up to two blocks of
// W less a byte past it (so the ring needs room for two blocks more); reads the key's `period`
// bytes and no more. For periods up to SHUFFLED_RING_PERIOD_MAX, on units with a byte shuffle.
template <class Unit>
void KeystreamRingShuffled(unsigned char* ring, const unsigned char* key, int32_t period,
                           int32_t fill);
// The same for periods from COPIED_RING_PERIOD_MIN up, each copy of the key in blocks loaded from
// the key itself, writing at most a block of W less a byte past `fill`.
template <class Unit>
void KeystreamRingCopied(unsigned char* ring, const unsigned char* key, int32_t period,
                         int32_t fill);

// ---- Key measure (key_measure.h): the key's length and byte sum

// The sum, modulo 2^32, of (byte ^ 0x80) over `count` bytes (at least W): each byte read as
// signed, plus 128. Reads those bytes only.
template <class Unit>
uint32_t KeystreamKeyByteSum(const unsigned char* bytes, uint32_t count);
// How long the key at `bytes` is (up to its first zero byte, and at most `capacity` bytes, which
// is at least W), and in *biased the sum, modulo 2^32, of (byte ^ 0x80) over those bytes: one
// pass, which reads no byte at or past `capacity`.
template <class Unit>
uint32_t KeystreamKeyMeasure(const unsigned char* bytes, uint32_t capacity, uint32_t* biased);
