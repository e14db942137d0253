// The table behind the table kernels' keystream (KEYSTREAM_TRIANGLES, kernels.h), worked out by
// the compiler: 2 bytes and 1 byte per entry, 96 KiB with the default modulus. Built with the
// library's baseline: the kernels only read it.
#include "transform/keystream/keystream.h"
#include "transform/keystream/vector/kernels.h"

namespace {

// The vector kernels serve moduli their 16-bit lanes hold; another build keeps one entry.
constexpr int32_t PERIOD = STREAM_MODULUS <= VECTOR_MODULUS_MAX ? STREAM_MODULUS : 1;
constexpr int32_t SIZE = PERIOD + BLOCK_WIDTH_MAX;

// Aligned, so that the blocks of a run whose entries start on a line read whole lines.
struct Triangles {
    alignas(2 * CACHE_LINE) uint16_t entries[SIZE];
    alignas(CACHE_LINE) unsigned char low[SIZE];

    // One pass and a copy, few steps for the compilers' limits on constant evaluation.
    constexpr Triangles() : entries{}, low{} {
        // Entry PERIOD - 1 - n holds n * (n + 1) / 2 modulo PERIOD: each n adds n.
        int32_t triangle = 0;
        for (int32_t n = 0; n < PERIOD; ++n) {
            triangle += n;
            if (triangle >= PERIOD) triangle -= PERIOD;
            entries[PERIOD - 1 - n] = static_cast<uint16_t>(triangle);
            low[PERIOD - 1 - n] = static_cast<unsigned char>(triangle & 0xFF);
        }
        for (int32_t t = PERIOD; t < SIZE; ++t) {
            entries[t] = entries[t - PERIOD];
            low[t] = low[t - PERIOD];
        }
    }
};

constexpr Triangles TRIANGLES{};

}  // namespace

const KeystreamTriangles KEYSTREAM_TRIANGLES = {TRIANGLES.entries, TRIANGLES.low, PERIOD};
