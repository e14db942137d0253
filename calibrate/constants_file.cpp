#include "calibrate/constants_file.h"

#include <climits>
#include <vector>

namespace {

struct Field {
    const char* name;
    bool allowsAny;  // the value may be "any" (stored as -1)
    int64_t value;
    int32_t line;  // 0: not seen
};

std::string Shown(const std::string& line) {
    std::string out = line.size() > 60 ? line.substr(0, 60) + "..." : line;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return "'" + out + "'";
}

// Decimal, optionally signed, no spaces; false when it is not a number or is beyond 64 bits.
bool ParseNumber(const std::string& text, int64_t* value) {
    size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 18) return false;
    int64_t v = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        v = v * 10 + (text[at] - '0');
    }
    *value = text[0] == '-' ? -v : v;
    return true;
}

// NAME=value lines into `fields`; an optional first line starting with `header`.
bool ParseLines(const std::string& text, const char* header, std::vector<Field>* fields,
                std::string* error) {
    int32_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = "line " + std::to_string(number) + ": ";
        if (number == 1 && line.rfind(header, 0) == 0) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected NAME=value, found " + Shown(line);
            return false;
        }
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        Field* field = nullptr;
        for (Field& f : *fields) {
            if (name == f.name) field = &f;
        }
        if (field == nullptr) {
            *error = where + "unknown name " + Shown(name);
            return false;
        }
        if (field->line != 0) {
            *error = where + name + " is given again (first on line " +
                     std::to_string(field->line) + ")";
            return false;
        }
        int64_t v = 0;
        if (field->allowsAny && value == "any") {
            v = -1;
        } else if (!ParseNumber(value, &v)) {
            *error = where + name + " must be a whole number, found " + Shown(value);
            return false;
        }
        field->value = v;
        field->line = number;
    }
    for (const Field& f : *fields) {
        if (f.line == 0) {
            *error = std::string(f.name) + " is missing";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseConstantsText(const std::string& text, KeystreamConstants* constants,
                        std::string* error) {
    std::vector<Field> fields = {{"WEIGHT_FLOOR", false, 0, 0},
                                 {"SEED_DIVISOR", false, 0, 0},
                                 {"STREAM_MODULUS", false, 0, 0}};
    if (!ParseLines(text, "hostcrypt ", &fields, error)) return false;
    for (const Field& f : fields) {
        const std::string where = "line " + std::to_string(f.line) + ": " + f.name;
        if (f.value <= 0) {
            *error = where + " must be a positive number, not " + std::to_string(f.value);
            return false;
        }
        const int64_t most = f.name == std::string("WEIGHT_FLOOR") ? WEIGHT_FLOOR_MAX : INT32_MAX;
        if (f.value > most) {
            *error = where + " must be at most " + std::to_string(most) + ", not " +
                     std::to_string(f.value);
            return false;
        }
    }
    constants->weightFloor = static_cast<int32_t>(fields[0].value);
    constants->seedDivisor = static_cast<int32_t>(fields[1].value);
    constants->streamModulus = static_cast<int32_t>(fields[2].value);
    if (const char* problem = KeystreamConstantsProblem(*constants)) {
        *error = "line " + std::to_string(fields[0].line) + ": " + problem;
        return false;
    }
    return true;
}

bool ParseProfileText(const std::string& text, ProfileFile* profile, std::string* error) {
    std::vector<Field> fields = {
        {"STREAM_MODULUS", false, 0, 0}, {"SEED", false, 0, 0}, {"CERTAIN_LENGTH", true, 0, 0}};
    if (text.rfind(PROFILE_HEADER, 0) != 0) {
        *error = std::string("line 1: expected '") + PROFILE_HEADER + "'";
        return false;
    }
    if (!ParseLines(text, PROFILE_HEADER, &fields, error)) return false;
    if (fields[0].value <= 0 || fields[0].value > INT32_MAX) {
        *error = "line " + std::to_string(fields[0].line) +
                 ": STREAM_MODULUS must be a positive number no greater than 2147483647";
        return false;
    }
    if (fields[1].value < 0 || fields[1].value > fields[0].value) {
        *error = "line " + std::to_string(fields[1].line) +
                 ": SEED must lie between 0 and STREAM_MODULUS";
        return false;
    }
    if (fields[2].value < -1) {
        *error = "line " + std::to_string(fields[2].line) +
                 ": CERTAIN_LENGTH must be a byte count or 'any'";
        return false;
    }
    profile->modulus = static_cast<int32_t>(fields[0].value);
    profile->seed = static_cast<int32_t>(fields[1].value);
    profile->certainLength = fields[2].value;
    return true;
}

std::string FormatProfile(const ProfileFile& profile) {
    return std::string(PROFILE_HEADER) + "\nSTREAM_MODULUS=" + std::to_string(profile.modulus) +
           "\nSEED=" + std::to_string(profile.seed) + "\nCERTAIN_LENGTH=" +
           (profile.certainLength < 0 ? std::string("any")
                                      : std::to_string(profile.certainLength)) +
           "\n";
}

std::string FormatConstants(const KeystreamConstants& constants) {
    return "WEIGHT_FLOOR=" + std::to_string(constants.weightFloor) +
           "\nSEED_DIVISOR=" + std::to_string(constants.seedDivisor) +
           "\nSTREAM_MODULUS=" + std::to_string(constants.streamModulus) + "\n";
}
