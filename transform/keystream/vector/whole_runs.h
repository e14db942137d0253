// The drivers of the kernels that take a whole run at once under the built-in constants: in one
// register or two (short, pair, wide pair), or in closed form. Each returns false, having touched
// nothing, where its kernel cannot take the run (route.h lists when), and the route offers the run
// to the next kernel. The route calls each only for the lengths its row names.
#pragma once

#include <cstdint>

#include "transform/keystream/run.h"
#include "transform/keystream/vector/vector_path.h"

// A whole run of SHORT_RUN_MIN to SHORT_RUN_MAX bytes in one register, through SSE2, or through
// AVX2's byte shuffle (where `units` has it) under a key that comes round again within the run.
bool ApplyShortRun(const KeystreamRun& run, int32_t count, int32_t units);
// A whole run of PAIR_RUN_MIN to PAIR_RUN_MAX bytes in two registers, through SSE2, or through
// AVX2's byte shuffle under a key of a period up to SHUFFLED_KEY_PERIOD_MAX that comes round again
// within the run. Apart from ApplyShortRun so that a host's shortest fields meet none of its tests.
bool ApplyPairRun(const KeystreamRun& run, int32_t count, int32_t units);
// A whole run of WIDE_PAIR_RUN_MIN to WIDE_PAIR_RUN_MAX bytes in two AVX2 registers (the processor
// has AVX2).
bool ApplyWidePairRun(const KeystreamRun& run, int32_t count);
// A whole run of the path's closed-form block to CLOSED_FORM_RUN_MAX bytes in closed form.
bool ApplyClosedForm(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path);
