// Drives a vector kernel over a run: the opening bytes and the last partial block in scalar
// code, the blocks between in the kernel.
//
// How the keystream vectorises. Once carried (keystream.cpp), byte i's value r_i = s_i - 1 is
// r_(i-1) + (i - length) modulo STREAM_MODULUS, so over a block of W bytes
//     r_(i+W) = r_i + W * (i - length) + W * (W + 1) / 2        (mod STREAM_MODULUS):
// a quadratic in i. Each lane k of a block therefore carries its own value and its own step,
// the step growing by W * W per block, and advances with two modular additions per block,
// independent of its neighbours. The kernels keep u = -r in [0, STREAM_MODULUS) (s = 1 - u), so
// that a modular addition of two such numbers is an addition and an unsigned minimum with the
// sum less the modulus; below 2^15 that fits a 16-bit lane. The key byte repeats every
// keylen + 1 bytes, so a ring holding the key (with its terminating zero) repeated to a length
// of at least one block serves each block from one unaligned load. The XOR and the rule that a
// zero result keeps the data byte are a compare with the would-be XOR mask and a blend.
#include <cstddef>
#include <cstring>

#include "transform/keystream.h"
#include "transform/keystream_internal.h"

namespace {

// Key ring on the stack: keys up to kRingCapacity - 2 * 32 bytes (the handler's 1024 and far
// beyond) run vectorised, longer ones in scalar code.
constexpr int32_t kRingCapacity = 2048 + 64;

void Mix(unsigned char* byte, unsigned char keyByte, int32_t s) {
    const auto t = static_cast<unsigned char>(*byte ^ keyByte ^ static_cast<unsigned char>(s));
    if (t != 0) *byte = t;
}

}  // namespace

void ApplyVector(const KeystreamRun& run, int32_t count, KeystreamKernel kernel, int32_t width) {
    const int32_t period = run.keylen + 1;
    if (STREAM_MODULUS > 32767 || period > kRingCapacity - 2 * width) {
        ApplyScalar(run, count);
        return;
    }
    KeystreamCursor cursor = StartCursor(run);
    KeystreamOpening(run, &cursor, count);
    if (cursor.index >= count) return;
    const int32_t blocks = (count - cursor.index) / width;
    if (blocks == 0) {
        KeystreamCarry(run, &cursor, count);
        return;
    }

    KeystreamLanes lanes;
    KeystreamCursor probe = cursor;
    for (int32_t k = 0; k < width; ++k) {
        lanes.value[k] = static_cast<uint16_t>(-KeystreamNextRest(&probe));
    }
    // u gains -(r's gain): width * (length - i) - width * (width + 1) / 2 for lane i.
    const int32_t ahead = (run.length - cursor.index) % STREAM_MODULUS;
    int32_t step = (width * ahead - width * (width + 1) / 2) % STREAM_MODULUS;
    if (step < 0) step += STREAM_MODULUS;
    const int32_t laneGap = width % STREAM_MODULUS;
    for (int32_t k = 0; k < width; ++k) {
        lanes.step[k] = static_cast<uint16_t>(step);
        step -= laneGap;
        if (step < 0) step += STREAM_MODULUS;
    }
    lanes.modulus = static_cast<uint16_t>(STREAM_MODULUS);
    lanes.stepStep =
        static_cast<uint16_t>((STREAM_MODULUS - (width * width) % STREAM_MODULUS) % STREAM_MODULUS);

    // The ring's length is the smallest multiple of the key period that holds a block; fill
    // only as much as the blocks will read, which for a short run is less than the ring.
    const int32_t ringLength = period * ((width + period - 1) / period);
    const int64_t lastStart =
        static_cast<int64_t>(cursor.keyPos) + static_cast<int64_t>(blocks - 1) * width;
    const int32_t fill =
        static_cast<int32_t>(lastStart < ringLength - 1 ? lastStart : ringLength - 1) + width;
    unsigned char ring[kRingCapacity];
    for (int32_t at = 0; at < fill; at += period) {
        const int32_t chunk = fill - at < period ? fill - at : period;
        std::memcpy(ring + at, run.key, static_cast<std::size_t>(chunk));
    }

    const int32_t ringPos =
        kernel(run.data + cursor.index, blocks, ring, cursor.keyPos, ringLength, &lanes);

    int32_t i = cursor.index + blocks * width;
    int32_t p = ringPos % period;
    for (int32_t k = 0; i < count; ++i, ++k) {
        Mix(&run.data[i], run.key[p], 1 - lanes.value[k]);
        p = p < run.keylen ? p + 1 : 0;
    }
}
