// What known values reveal about another installation's constants.
//
// A sample is one value under one key: the text in clear and the same value as the other
// installation wrote it. Each byte shows the low byte of the keystream value s there (two
// candidates where the byte was kept). With S(i) = sum of (L - t) for t = 0..i over a run of L
// bytes and R the key's seed minus one, the keystream is
//     s - 1 = R - S + M * K(S),  K(S) = number of j >= 1 with R + j*M <= S,
// so z(S) = (s - 1 + S) mod 256 = (R + M * K(S)) mod 256 depends on S alone: samples of any
// length under one key are points of one function, and the keystream of every other length
// under that key follows from it. The pair (M, R) is a key profile: with the key's own bytes
// it reads every value under that key.
//
// The search keeps every (M, R) that reproduces all samples and reports what they share: the
// modulus when only one remains, and for a profile the longest value on which all of them agree
// ("certain"). Moduli below a bound are tried one by one; above it, each wrap of the remainder
// shows as a jump of z by M mod 256, and the positions of the wraps bound M and R. A profile is
// given only once it has reproduced every sample through the transform itself.
//
// In a run of L bytes whose S reaches 2^31, moduli above 2^31 + 1 - L overflow the transform's
// 32-bit sums, and z is no longer a function of S. Those moduli are ruled out where some sample
// shows a wrap below them or more changes of z than they allow; otherwise they are reported as
// not examined (`examinedUpTo`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The longest sample read: beyond 2^20 bytes the search costs more than it tells.
constexpr int64_t CALIBRATION_SAMPLE_MAX = 1 << 20;

struct CalibrationSample {
    std::string plain;
    std::string encrypted;
};

enum ModulusFinding {
    MODULUS_EXACT = 0,            // `modulus` is the one value
    MODULUS_MULTIPLE_OF_256 = 1,  // every multiple of 256 gives the same bytes; `modulus` is one
    MODULUS_CANDIDATES = 2,       // one of `candidates`
    MODULUS_ABOVE = 3,            // above `low`, no more known
    MODULUS_UNKNOWN = 4,          // not determinable from these samples
    MODULUS_INCONSISTENT = 5,     // no constants reproduce the samples
};

// A key's modulus and seed: s = seed at the start (seed rest + 1).
struct KeyProfile {
    bool found;
    int32_t modulus;
    int32_t seed;           // 0 .. modulus
    int64_t certainLength;  // values up to this many bytes decrypt exactly; -1: any length
};

struct KeyCalibration {
    ModulusFinding finding;
    int32_t modulus;                       // EXACT, MULTIPLE_OF_256
    std::vector<int32_t> candidates;       // CANDIDATES, ascending
    bool candidatesIncludeMultiplesOf256;  // one entry stands for every multiple of 256
    int64_t low;                           // every possible modulus is above this
    int64_t high;                          // and at most this
    int64_t orAbove;       // MULTIPLE_OF_256: or any modulus above this (none wraps in the samples)
    int64_t examinedUpTo;  // moduli above this were not examined (2^31 - 1: all were)
    KeyProfile profile;
    std::string problem;  // the samples themselves are unusable (empty if not)
};

// Calibrates from samples under one key (cut as the host cuts it: 1024 bytes, first zero byte).
KeyCalibration CalibrateKey(const std::string& key, const std::vector<CalibrationSample>& samples);

// As CalibrateKey, with the modulus known (from another key's samples): finds the seed alone.
KeyCalibration CalibrateKeyWithModulus(const std::string& key,
                                       const std::vector<CalibrationSample>& samples,
                                       int32_t modulus);

// Every seed rest (s - 1) that reproduces the samples under `modulus`, ascending; for a
// multiple of 256 one per low byte, which stands for all with that byte. `complete` is false
// when there were too many to list, or when the modulus overflows the sums in these samples.
std::vector<int32_t> SeedRestsFitting(const std::string& key,
                                      const std::vector<CalibrationSample>& samples,
                                      int32_t modulus, bool* complete);

// The longest run whose keystream uses S values up to `limit` alone: largest n with
// n(n+1)/2 <= limit.
int64_t LengthCoveredBy(int64_t limit);

// Samples under several keys of one installation: what they say together of the modulus
// (each key's finding holds the true one, so their intersection does), and each key's
// profile, found under the shared modulus once that is settled.
struct JointCalibration {
    KeyCalibration modulus;
    std::vector<KeyCalibration> keys;
};

JointCalibration CalibrateKeys(const std::vector<std::string>& keys,
                               const std::vector<std::vector<CalibrationSample>>& samples);
