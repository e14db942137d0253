// Which implementation of the transform runs. The entry points (keystream.h) take the units
// this processor has, as the route (route.h) sends each run; tests and benchmarks name a path
// to check and time each one, and ask the route where a run goes.
#pragma once

#include <cstdint>

// A path: the widest vector unit whose kernels may serve a run.
enum KeystreamPath : int32_t {
    KEYSTREAM_SCALAR = 0,  // plain 32-bit code, any x86 processor and any other target
    KEYSTREAM_SSE2 = 1,    // 16 bytes per step
    KEYSTREAM_AVX2 = 2,    // 32 bytes per step
    KEYSTREAM_AVX512 = 3,  // 64 bytes per step (AVX512BW)
};

// Whether `path` is built in and this processor (and its operating system) runs it.
bool KeystreamPathAvailable(KeystreamPath path);
// Whether this processor runs `path`'s unit, whatever this build's modulus: constants given at
// run time take it for the moduli its lanes hold.
bool KeystreamUnitAvailable(KeystreamPath path);

// The widest path that ApplyKeystream and CryptBuffer take on this processor.
KeystreamPath KeystreamPathChosen();

// The choice itself, from the units a processor has, so the fallback can be checked on a
// machine that has them all.
KeystreamPath ChooseKeystreamPath(bool hasSse2, bool hasAvx2, bool hasAvx512);

// The path a run of `length` bytes takes from the entry points on this processor.
KeystreamPath KeystreamPathFor(int32_t length);

// The code that serves a run on a path (route.h describes each).
enum KeystreamKernel : int32_t {
    KEYSTREAM_KERNEL_SCALAR = 0,       // the scalar loop
    KEYSTREAM_KERNEL_SHORT = 1,        // a whole run in one 16-byte register
    KEYSTREAM_KERNEL_PAIR = 2,         // a whole run in two 16-byte registers
    KEYSTREAM_KERNEL_WIDE_PAIR = 3,    // a whole run in two 32-byte registers
    KEYSTREAM_KERNEL_CLOSED_FORM = 4,  // a whole run in blocks, each from the one before
    KEYSTREAM_KERNEL_TABLE = 5,        // blocks from the table of the keystream's sums
    KEYSTREAM_KERNEL_LANES = 6,        // blocks of lanes, each stepping on its own
};

// Where the route sends a run: the path whose kernels serve it and the first kernel that is
// offered the run (a kernel that cannot take it hands it on, see route.h).
struct KeystreamRoute {
    KeystreamPath path;
    KeystreamKernel kernel;
};

// The route of a run of `count` bytes from the entry points, on a processor whose widest unit is
// `widest`, under the built-in constants.
KeystreamRoute KeystreamRouteFor(int32_t count, KeystreamPath widest);
// The first kernel offered a run of `count` bytes on `path`, on a processor whose widest unit is
// `widest` (at least `path`), under the built-in modulus or (`builtInModulus` false) one given at
// run time.
KeystreamKernel KeystreamKernelFor(int32_t count, KeystreamPath path, KeystreamPath widest,
                                   bool builtInModulus);

// Transforms the first `count` bytes (0 <= count <= length) of a run of `length` bytes through
// `path` at every length, exactly as those bytes of a whole run; an unavailable path runs the
// scalar one. With count < length, tests reach the start of runs too long to allocate.
void ApplyKeystreamPart(KeystreamPath path, unsigned char* data, const char* key, int32_t length,
                        int32_t count);

// ApplyKeystreamWindow through `path`.
void ApplyKeystreamWindowPart(KeystreamPath path, unsigned char* data, const char* key,
                              int32_t length, int32_t offset, int32_t count);

// KeyWeight with the key's byte sum taken through `path`'s unit.
int32_t KeyWeightThrough(KeystreamPath path, const char* key);

// MeasureKey with the key's bytes read through `path`'s unit.
struct KeystreamKey;
KeystreamKey MeasureKeyThrough(KeystreamPath path, const unsigned char* key, int32_t capacity);
