// The kernels SSE2 has, 16 bytes per block. Built with SSE2 enabled and run only where the
// processor has it: every function here is a kernel for Sse2, whose type no other file completes,
// or has internal linkage, so no SSE2 code can stand in for a function that the rest of the
// library shares.
#include "transform/keystream/vector/closed_form.h"
#include "transform/keystream/vector/key_measure.h"
#include "transform/keystream/vector/lanes.h"
#include "transform/keystream/vector/ops_sse2.h"
#include "transform/keystream/vector/short_runs.h"
#include "transform/keystream/vector/stored_period.h"
#include "transform/keystream/vector/table.h"

template decltype(KeystreamLanesSetUp<Sse2>) KeystreamLanesSetUp<Sse2>;
template decltype(KeystreamLanesRun<Sse2>) KeystreamLanesRun<Sse2>;
template decltype(KeystreamLanesFill<Sse2>) KeystreamLanesFill<Sse2>;
template decltype(KeystreamStoredPeriodMix<Sse2>) KeystreamStoredPeriodMix<Sse2>;
template decltype(KeystreamTableRun<Sse2>) KeystreamTableRun<Sse2>;
template decltype(KeystreamTableLast<Sse2>) KeystreamTableLast<Sse2>;
template decltype(KeystreamShortRun<Sse2>) KeystreamShortRun<Sse2>;
template decltype(KeystreamPairRun<Sse2>) KeystreamPairRun<Sse2>;
template decltype(KeystreamPairRunLaid<Sse2>) KeystreamPairRunLaid<Sse2>;
template decltype(KeystreamClosedForm<Sse2>) KeystreamClosedForm<Sse2>;
template decltype(KeystreamKeyByteSum<Sse2>) KeystreamKeyByteSum<Sse2>;
template decltype(KeystreamKeyMeasure<Sse2>) KeystreamKeyMeasure<Sse2>;
