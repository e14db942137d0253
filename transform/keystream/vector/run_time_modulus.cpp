// The block drivers under a modulus given at run time, for the command-line tool's constants:
// apart from the built-in modulus's file, so that none of this is in the library's own code.
#include "transform/keystream/vector/block_runs.h"
#include "transform/keystream/vector/blocks.h"

bool ApplyBlocksModulo(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                       int32_t modulus) {
    if (modulus <= 0 || modulus > VECTOR_MODULUS_MAX || !RingHolds(run.keylen + 1, path) ||
        -run.length < CarryBackMinOf(modulus)) {
        return false;
    }
    ApplyBlockKernels(run, count, path, false, modulus);
    return true;
}
