// The files that carry another installation's findings: a constants file, in the form that
// `hostcrypt version` prints, and a key profile, in the form that `hostcrypt calibrate` writes.
// Both are NAME=value lines; anything else is refused with the line's number.
#pragma once

#include <cstdint>
#include <string>

#include "transform/keystream/run_time_constants.h"

// Reads "hostcrypt VERSION" (optional, first line), then WEIGHT_FLOOR=, SEED_DIVISOR= and
// STREAM_MODULUS= once each. On failure returns false with `error` naming the line.
bool ParseConstantsText(const std::string& text, KeystreamConstants* constants, std::string* error);

// A key profile: the modulus and the seed of one key under another installation's constants,
// and the longest value that it is known to decrypt exactly (-1: any).
struct ProfileFile {
    int32_t modulus;
    int32_t seed;
    int64_t certainLength;
};

constexpr const char* PROFILE_HEADER = "hostcrypt key profile";

bool ParseProfileText(const std::string& text, ProfileFile* profile, std::string* error);
std::string FormatProfile(const ProfileFile& profile);
std::string FormatConstants(const KeystreamConstants& constants);
