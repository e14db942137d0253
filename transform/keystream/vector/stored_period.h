// The stored-period kernel (kernels.h): once the lanes have filled one period of the keystream
// into a buffer, the rest of a long run is mixed with it, two loads and four operations a block
// and no arithmetic on the keystream. Needs nothing beyond what block.h lists.
#pragma once

#include <xmmintrin.h>  // _mm_prefetch

#include "transform/keystream/vector/block.h"

namespace {

// How far ahead of the block being mixed its data is asked for.
constexpr int32_t PREFETCH_AHEAD = 2048;

}  // namespace

template <class Ops>
int32_t KeystreamStoredPeriodMix(unsigned char* data, int32_t blocks, const unsigned char* stream,
                                 int32_t* streamPos, int32_t streamPeriod,
                                 const unsigned char* ring, int32_t keyPos, int32_t ringLength) {
    constexpr int32_t WIDTH = Ops::WIDTH;
    const auto mix = [stream](unsigned char* bytes, const unsigned char* key, int32_t from,
                              int32_t run) {
        const unsigned char* period = stream + from;
        for (int32_t b = 0; b < run; ++b) {
            // The data comes from memory, and the period and the ring stay in the cache: asking
            // for each line of data well ahead keeps the loop from waiting on it. Once per line.
            if ((b * WIDTH) % CACHE_LINE == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(bytes + b * WIDTH + PREFETCH_AHEAD),
                             _MM_HINT_T0);
            }
            MixBlock<Ops>(bytes + b * WIDTH,
                          Ops::Xor(Ops::Load(key + b * WIDTH), Ops::Load(period + b * WIDTH)));
        }
    };
    return RunsBetweenWraps<WIDTH>(data, blocks, streamPos, streamPeriod, ring, keyPos, ringLength,
                                   mix);
}
