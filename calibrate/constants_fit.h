// From the seeds that calibration found for several keys to a WEIGHT_FLOOR and SEED_DIVISOR
// that give every one of them, and an account of which other keys those constants certainly
// read right.
//
// The two constants act only through the map from a key's weight to its seed quotient
// q = KeyWeight / SEED_DIVISOR, and only (q - 1) rem STREAM_MODULUS matters (its low byte when
// the modulus is a multiple of 256). Over WEIGHT_FLOOR the sampled keys' doubled weights change
// only at a few dozen points, and over SEED_DIVISOR each quotient holds on an interval: the
// constants that give every sampled seed form a union of boxes (floor interval x divisor
// interval), which the search lists whole when it can. Another key is read right for certain
// only when its seed is the same for every member of every box: anything less is a guess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "transform/keystream/run_time_constants.h"

// The lowest and highest weight (1 + sum of position + signed byte) a key of up to 1024 bytes
// can have.
constexpr int32_t KEY_WEIGHT_MIN = -8255;
constexpr int32_t KEY_WEIGHT_MAX = 653825;

struct WeightRange {
    int32_t low;
    int32_t high;
};

struct ConstantsFit {
    bool found;                    // `constants` reproduces every fitted key's seed
    KeystreamConstants constants;  // one such set; many others are equivalent
    std::string problem;           // why no constants are given (when !found)
    // Sampled keys whose weight doubles to 0: each installation seeds them by its own rule, so
    // they are left out of the fit and read with their profiles. `reproduced` says whether the
    // constants happen to give their seed all the same.
    std::vector<size_t> ownRuleKeys;
    std::vector<bool> ownRuleReproduced;
    // Whether the statement below covers every set of constants that fits: false when some
    // sampled key fits too many seeds, or the fitting sets were too many to list. Then no
    // other key is claimed.
    bool settled;
    std::string unsettledReason;
    // Weights whose keys (other than those doubling to 0) get the same seed from every set of
    // constants that fits, hence are read right by `constants` at any length.
    std::vector<WeightRange> certainWeights;
    int64_t certainWeightCount;
};

// The key's weight before any doubling, for a key cut as the host cuts it.
int32_t RawKeyWeight(const std::string& key);

// `joint` must come from CalibrateKeys over the same keys and samples.
ConstantsFit FitConstants(const std::vector<std::string>& keys,
                          const std::vector<std::vector<CalibrationSample>>& samples,
                          const JointCalibration& joint);

// Whether the modulus `joint` reports is settled enough to fit the other two constants.
bool ModulusSettled(const KeyCalibration& modulus);
