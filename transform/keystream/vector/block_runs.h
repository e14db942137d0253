// The block drivers' entry points (blocks.h holds the drivers themselves): a run of at least the
// path's block, under the built-in modulus or one given at run time. Each returns false, having
// touched nothing, where the blocks cannot take the run.
#pragma once

#include <cstdint>

#include "transform/keystream/run.h"
#include "transform/keystream/vector/vector_path.h"

// Under the built-in modulus, through the table's kernels where `table`, else the lanes'. False
// for a key too long for the key ring.
bool ApplyBlocks(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                 bool table);

// Under `modulus` (`run.seedRest` the seed's rest under it, or where a window starts, the rest
// carried there), through the lanes. False for a modulus above VECTOR_MODULUS_MAX, a key too long
// for the ring, or a run within the modulus of 2^31 bytes (whose first sums may wrap; the scalar
// opening that handles them knows only the built-in modulus).
bool ApplyBlocksModulo(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path,
                       int32_t modulus);
