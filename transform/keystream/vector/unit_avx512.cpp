// The kernels AVX-512 has (AVX512BW), 64 bytes per block; for whole runs, and to copy a long key
// into the ring, its path takes AVX2's. Built with AVX-512 enabled and run only where the processor
// has it: every function here is a kernel for Avx512, whose type no other file completes, or has
// internal linkage, so no AVX-512 code can stand in for a function that the rest of the library
// shares.
#include "transform/keystream/vector/key_measure.h"
#include "transform/keystream/vector/key_ring.h"
#include "transform/keystream/vector/lanes.h"
#include "transform/keystream/vector/ops_avx512.h"
#include "transform/keystream/vector/stored_period.h"
#include "transform/keystream/vector/table.h"

template decltype(KeystreamLanesSetUp<Avx512>) KeystreamLanesSetUp<Avx512>;
template decltype(KeystreamLanesRun<Avx512>) KeystreamLanesRun<Avx512>;
template decltype(KeystreamLanesFill<Avx512>) KeystreamLanesFill<Avx512>;
template decltype(KeystreamStoredPeriodMix<Avx512>) KeystreamStoredPeriodMix<Avx512>;
template decltype(KeystreamTableRun<Avx512>) KeystreamTableRun<Avx512>;
template decltype(KeystreamTableLast<Avx512>) KeystreamTableLast<Avx512>;
template decltype(KeystreamRingShuffled<Avx512>) KeystreamRingShuffled<Avx512>;
template decltype(KeystreamKeyByteSum<Avx512>) KeystreamKeyByteSum<Avx512>;
template decltype(KeystreamKeyMeasure<Avx512>) KeystreamKeyMeasure<Avx512>;
