// What the calibration tests share: random installations' data and how they draw it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "calibrate/calibration.h"
#include "transform/keystream/run_time_constants.h"

// Slow builds (sanitizers, an emulator) draw fewer random cases; the others draw them all.
constexpr int TRIAL_DIVISOR = HOSTCRYPT_TRIAL_DIVISOR;

inline std::string Encrypt(const KeystreamConstants& constants, const std::string& key,
                           std::string text) {
    CryptBufferWith(constants, key.c_str(), reinterpret_cast<unsigned char*>(text.data()),
                    static_cast<int32_t>(text.size()));
    return text;
}

inline std::string RandomText(std::mt19937_64& rng, uint64_t length, bool printable) {
    std::string text(static_cast<size_t>(length), 'x');
    for (char& c : text) {
        c = printable ? static_cast<char>(32 + rng() % 95) : static_cast<char>(1 + rng() % 255);
    }
    return text;
}

// Log-uniform over 1..most, with the ends drawn now and then.
inline int64_t Spread(std::mt19937_64& rng, int64_t most) {
    switch (rng() % 16) {
        case 0:
            return 1;
        case 1:
            return most;
        default: {
            const double bits = std::uniform_real_distribution<double>(
                0.0, std::log2(static_cast<double>(most)))(rng);
            return std::clamp<int64_t>(static_cast<int64_t>(std::exp2(bits)), 1, most);
        }
    }
}

// Whether `modulus` is inside what calibration reported of it.
inline bool ModulusInside(const KeyCalibration& found, int64_t modulus) {
    if (modulus > found.examinedUpTo) return true;
    switch (found.finding) {
        case MODULUS_EXACT:
            return found.modulus == modulus;
        case MODULUS_MULTIPLE_OF_256:
            return modulus % 256 == 0 || (found.orAbove > 0 && modulus > found.orAbove);
        case MODULUS_CANDIDATES:
            return std::find(found.candidates.begin(), found.candidates.end(), modulus) !=
                       found.candidates.end() ||
                   (found.candidatesIncludeMultiplesOf256 && modulus % 256 == 0);
        case MODULUS_ABOVE:
        case MODULUS_UNKNOWN:
            return modulus > found.low && modulus <= found.high;
        case MODULUS_INCONSISTENT:
            return false;
    }
    return false;
}
