// The entry points under the built-in constants: each takes its key's measure and hands the run
// to the route (route.h), on the path for its length, or on the path a test or benchmark names.
#include <cstring>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/route.h"
#include "transform/keystream/units.h"
#include "transform/keystream/weight.h"

unsigned char* ApplyKeystream(unsigned char* data, const char* key, int32_t length) {
    if (length <= 0) return data;
    // The key's bytes are summed with the widest unit whatever path the run takes: a long key
    // may come with a short value.
    const int32_t units = BuiltInUnits();
    RunRouteOfLength(RunOf(data, key, length, units), length, units, BuiltInModulus{});
    return data;
}

void CryptBuffer(const char* key, unsigned char* data, int32_t length) {
    if (key[0] == 0 || key[1] == 0 || key[2] == 0 || length <= 0) return;
    const int32_t units = BuiltInUnits();
    RunRouteOfLength(RunOf(data, key, length, units), length, units, BuiltInModulus{});
}

void CryptMeasured(const unsigned char* key, const KeystreamKey& measured, unsigned char* data,
                   int32_t length) {
    if (measured.length < 3 || length <= 0) return;
    KeystreamRun run;
    run.data = data;
    run.key = key;
    run.keylen = measured.length;
    run.length = length;
    run.seedRest = measured.seedRest;
    const int32_t units = BuiltInUnits();
    RunRouteOfLength(run, length, units, BuiltInModulus{});
}

void ApplyKeystreamPart(KeystreamPath path, unsigned char* data, const char* key, int32_t length,
                        int32_t count) {
    if (length <= 0 || count <= 0) return;
    const int32_t units = BuiltInUnits();
    const KeystreamRun run = RunOf(data, key, length, ProcessorUnits() & UnitsUpTo(path));
    RunRoute(run, count < length ? count : length,
             KeystreamPathAvailable(path) ? path : KEYSTREAM_SCALAR, units, BuiltInModulus{});
}

KeystreamPath KeystreamPathFor(int32_t length) {
    return length <= 0 ? KEYSTREAM_SCALAR : PathFor(length, BuiltInUnits());
}

int32_t KeyWeightThrough(KeystreamPath path, const char* key) {
    return KeyWeightOf(key, std::strlen(key), ProcessorUnits() & UnitsUpTo(path));
}

KeystreamKey MeasureKeyThrough(KeystreamPath path, const unsigned char* key, int32_t capacity) {
    return MeasureKeyWith(ProcessorUnits() & UnitsUpTo(path), key, capacity);
}
