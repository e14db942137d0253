// The vector kernels' interface: plain data only, so that the kernel files, built for SSE2 or
// AVX2, share no inline function with the rest of the library (the linker could otherwise keep
// an AVX2 copy of it for code that runs on any processor).
#pragma once

#include <cstdint>

// Keystream state of one block of up to 32 consecutive bytes, byte k of the block in entry k.
// The keystream value of byte k is s = 1 - value[k]; step[k] is what value[k] gains, modulo
// `modulus`, from one block to the next, and every step gains `stepStep` per block.
struct KeystreamLanes {
    uint16_t value[32];
    uint16_t step[32];
    uint16_t modulus;
    uint16_t stepStep;
};

// Transforms `blocks` blocks of the kernel's width at `data`. Key byte j of the run comes from
// ring[keyPos], where keyPos starts at `keyPos` and advances with the data modulo `ringLength`
// (a multiple of keylen + 1 no smaller than the width; the ring holds ringLength + width - 1
// bytes). Leaves in `lanes` the state of the block after the last, and returns the final keyPos.
int32_t KeystreamKernelSse2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);
int32_t KeystreamKernelAvx2(unsigned char* data, int32_t blocks, const unsigned char* ring,
                            int32_t keyPos, int32_t ringLength, KeystreamLanes* lanes);
