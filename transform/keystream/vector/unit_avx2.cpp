// The kernels AVX2 has: 32 bytes per block, and in its 128-bit registers (Avx2Narrow) SSE2's
// blocks with a byte shuffle for short keys. Built with AVX2 enabled and run only where the
// processor has it: every function here is a kernel for Avx2 or Avx2Narrow, whose types no other
// file completes, or has internal linkage, so no AVX2 code can stand in for a function that the
// rest of the library shares.
#include "transform/keystream/vector/closed_form.h"
#include "transform/keystream/vector/key_measure.h"
#include "transform/keystream/vector/key_ring.h"
#include "transform/keystream/vector/lanes.h"
#include "transform/keystream/vector/ops_avx2.h"
#include "transform/keystream/vector/short_runs.h"
#include "transform/keystream/vector/stored_period.h"
#include "transform/keystream/vector/table.h"

template decltype(KeystreamLanesSetUp<Avx2>) KeystreamLanesSetUp<Avx2>;
template decltype(KeystreamLanesRun<Avx2>) KeystreamLanesRun<Avx2>;
template decltype(KeystreamLanesFill<Avx2>) KeystreamLanesFill<Avx2>;
template decltype(KeystreamStoredPeriodMix<Avx2>) KeystreamStoredPeriodMix<Avx2>;
template decltype(KeystreamTableRun<Avx2>) KeystreamTableRun<Avx2>;
template decltype(KeystreamTableLast<Avx2>) KeystreamTableLast<Avx2>;
template decltype(KeystreamPairRun<Avx2>) KeystreamPairRun<Avx2>;
template decltype(KeystreamPairRunShuffled<Avx2>) KeystreamPairRunShuffled<Avx2>;
template decltype(KeystreamClosedForm<Avx2>) KeystreamClosedForm<Avx2>;
template decltype(KeystreamClosedFormShuffled<Avx2>) KeystreamClosedFormShuffled<Avx2>;
template decltype(KeystreamRingShuffled<Avx2>) KeystreamRingShuffled<Avx2>;
template decltype(KeystreamRingCopied<Avx2>) KeystreamRingCopied<Avx2>;
template decltype(KeystreamKeyByteSum<Avx2>) KeystreamKeyByteSum<Avx2>;
template decltype(KeystreamKeyMeasure<Avx2>) KeystreamKeyMeasure<Avx2>;

template decltype(KeystreamShortRunShuffled<Avx2Narrow>) KeystreamShortRunShuffled<Avx2Narrow>;
template decltype(KeystreamPairRunShuffled<Avx2Narrow>) KeystreamPairRunShuffled<Avx2Narrow>;
template decltype(KeystreamClosedFormShuffled<Avx2Narrow>) KeystreamClosedFormShuffled<Avx2Narrow>;
