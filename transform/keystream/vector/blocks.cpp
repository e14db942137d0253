#include "transform/keystream/vector/blocks.h"

#include "transform/keystream/vector/block_runs.h"

bool ApplyBlocks(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                 bool table) {
    if constexpr (STREAM_MODULUS > VECTOR_MODULUS_MAX) return false;
    if (!RingHolds(run.keylen + 1, path)) return false;
    ApplyBlockKernels(run, count, path, table, BuiltInModulus{});
    return true;
}
