#include "transform/keystream/vector/whole_runs.h"

#include "transform/keystream/vector/ring_fill.h"

namespace {

// Over a whole run of n bytes the running sum S(i) = (i + 1) * n - i * (i + 1) / 2 grows from n to
// n * (n + 1) / 2. Where the seed's rest less that stays above -STREAM_MODULUS (as it does from
// a run's own seed, at least -2, for every run of up to PAIR_RUN_MAX bytes under any modulus
// above 530; not always from where a window of a longer run starts, past its opening), every
// dividend r + (i - length) lies within (-modulus, modulus): the remainder is the dividend itself
// and s - 1 = seedRest - S(i), byte for byte, in the opening and after it.
bool NeedsNoRemainder(const KeystreamRun& run, int32_t count) {
    return run.seedRest - count * (count + 1) / 2 > -STREAM_MODULUS;
}

// Whether the short kernels (one register or two) take a whole run of `count` bytes, under a key
// that comes round again within it or one that does not.
bool ShortKernelServes(const KeystreamRun& run, int32_t count, bool keyRepeats) {
    return count == run.length && (run.keylen + 1 < count) == keyRepeats &&
           NeedsNoRemainder(run, count);
}

// A short run under a key that comes round again within it. AVX2's byte shuffle puts a key whose
// period fits one shuffle's table in place; SSE2 has none, and there the key would have to be
// laid out (which costs more than the scalar loop). A longer key, which only a run of two
// registers can come round again within, the pair kernel lays out. Out of line, so that the
// shortest runs under keys that do not come round meet none of this.
KEYSTREAM_NOINLINE bool ApplyShortRepeating(const KeystreamRun& run, int32_t count, int32_t units) {
    const int32_t period = run.keylen + 1;
    if (!ShortKernelServes(run, count, true)) return false;
    if (period > SHUFFLED_KEY_PERIOD_MAX) {
        KeystreamPairRunLaid<Sse2>(run.data, count, run.key, period, run.seedRest);
        return true;
    }
    if ((units & UNIT_AVX2) == 0) return false;
    if (count <= SHORT_RUN_MAX) {
        KeystreamShortRunShuffled<Avx2Narrow>(run.data, count, run.key, period, run.seedRest);
    } else {
        KeystreamPairRunShuffled<Avx2Narrow>(run.data, count, run.key, period, run.seedRest);
    }
    return true;
}

// A key shorter than the run, whose terminating zero and start come round again within it, is
// laid out as far as the run reaches for the closed form's kernels, which read key byte i for
// byte i (with room for the ring kernels' overshoot).
constexpr int32_t LAID_KEY_CAPACITY = CLOSED_FORM_RUN_MAX + 2 * BLOCK_WIDTH_MAX;

}  // namespace

bool ApplyShortRun(const KeystreamRun& run, int32_t count, int32_t units) {
    if constexpr (STREAM_MODULUS > VECTOR_MODULUS_MAX) return false;
    if (ShortKernelServes(run, count, false)) {
        KeystreamShortRun<Sse2>(run.data, count, run.key, run.seedRest);
        return true;
    }
    return run.keylen + 1 < count && ApplyShortRepeating(run, count, units);
}

bool ApplyPairRun(const KeystreamRun& run, int32_t count, int32_t units) {
    if constexpr (STREAM_MODULUS > VECTOR_MODULUS_MAX) return false;
    if (ShortKernelServes(run, count, false)) {
        KeystreamPairRun<Sse2>(run.data, count, run.key, run.seedRest);
        return true;
    }
    return run.keylen + 1 < count && ApplyShortRepeating(run, count, units);
}

bool ApplyWidePairRun(const KeystreamRun& run, int32_t count) {
    if constexpr (STREAM_MODULUS > VECTOR_MODULUS_MAX) return false;
    // As the pairs of 16, but a key that comes round again within the run only where its period
    // fits a shuffle's table.
    const int32_t period = run.keylen + 1;
    if (count != run.length || (period < count && period > SHUFFLED_KEY_PERIOD_MAX) ||
        !NeedsNoRemainder(run, count)) {
        return false;
    }
    if (period >= count) {
        KeystreamPairRun<Avx2>(run.data, count, run.key, run.seedRest);
    } else {
        KeystreamPairRunShuffled<Avx2>(run.data, count, run.key, period, run.seedRest);
    }
    return true;
}

bool ApplyClosedForm(const KeystreamRun& run, int32_t count, const KeystreamVectorPath& path) {
    // Under a modulus more than CLOSED_FORM_WIDTH_MAX - 1 times the run's length (true of every
    // run the route sends here under the default modulus), q reaches at most one multiple of the
    // modulus within a block.
    if (count != run.length || (CLOSED_FORM_WIDTH_MAX - 1) * count >= STREAM_MODULUS) return false;
    const unsigned char* key = run.key;
    unsigned char laid[LAID_KEY_CAPACITY];
    const int32_t period = run.keylen + 1;
    if (period < count) {
        if (path.closedFormShuffled != nullptr && period <= SHUFFLED_KEY_PERIOD_MAX) {
            path.closedFormShuffled(run.data, count, run.key, period, run.seedRest, STREAM_MODULUS);
            return true;
        }
        FillRing(path, laid, run.key, period, count);
        key = laid;
    }
    path.closedForm(run.data, count, key, run.seedRest, STREAM_MODULUS);
    return true;
}
