#include "transform/keystream/vector/ring_fill.h"

#include <cstddef>
#include <cstring>

namespace {

// One copy, then the bytes already written copied onto their continuation, doubling each time.
void CopyRing(unsigned char* ring, const unsigned char* key, int32_t period, int32_t fill) {
    int32_t done = fill < period ? fill : period;
    std::memcpy(ring, key, static_cast<std::size_t>(done));
    while (done < fill) {
        // Until the last copy a whole number of periods is written (period times a power of
        // two), so the continuation starts the key again.
        const int32_t chunk = fill - done < done ? fill - done : done;
        std::memcpy(ring + done, ring, static_cast<std::size_t>(chunk));
        done += chunk;
    }
}

}  // namespace

void FillRing(const KeystreamVectorPath& path, unsigned char* ring, const unsigned char* key,
              int32_t period, int32_t fill) {
    if (path.ringShuffled != nullptr && period <= SHUFFLED_RING_PERIOD_MAX) {
        path.ringShuffled(ring, key, period, fill);
    } else if (path.ringCopied != nullptr && period >= COPIED_RING_PERIOD_MIN) {
        path.ringCopied(ring, key, period, fill);
    } else {
        CopyRing(ring, key, period, fill);
    }
}
