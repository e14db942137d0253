#include "tool/cli/calibrate_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibrate/calibration.h"
#include "calibrate/constants_file.h"
#include "calibrate/constants_fit.h"
#include "tool/cli/base64_codec.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/hex_codec.h"
#include "tool/cli/key_source.h"
#include "tool/cli/tool_options.h"
#include "tool/cli/whole_file.h"
#include "tool/os/tool_os.h"

namespace {

struct KeyGroup {
    const char* keyFile;  // one of these two, or neither: HOSTCRYPT_KEY
    const char* keyText;
    std::vector<const char*> plain;
    std::vector<const char*> encrypted;
};

struct CalibrateOptions {
    bool json;
    bool help;
    const char* profileOut;
    const char* constantsOut;
    DataFormat encryptedFormat;
    std::vector<KeyGroup> keys;
};

bool ParseCalibrate(int argc, const char* const* argv, CalibrateOptions* options,
                    std::string* error) {
    options->json = false;
    options->help = false;
    options->profileOut = nullptr;
    options->constantsOut = nullptr;
    options->encryptedFormat = FORMAT_RAW;
    for (int at = 2; at < argc; ++at) {
        const std::string arg = argv[at];
        auto value = [&](const char** slot) {
            if (at + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *slot = argv[++at];
            return true;
        };
        const char* v = nullptr;
        if (arg == "--json") {
            options->json = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--from-hex" || arg == "--from-base64") {
            const DataFormat format = arg == "--from-hex" ? FORMAT_HEX : FORMAT_BASE64;
            if (options->encryptedFormat != FORMAT_RAW && options->encryptedFormat != format) {
                *error = "choose one of --from-hex and --from-base64";
                return false;
            }
            options->encryptedFormat = format;
        } else if (arg == "--key-file" || arg == "--key") {
            if (!value(&v)) return false;
            KeyGroup group{};
            (arg == "--key" ? group.keyText : group.keyFile) = v;
            options->keys.push_back(group);
        } else if (arg == "--plain" || arg == "--encrypted") {
            if (!value(&v)) return false;
            if (options->keys.empty()) options->keys.push_back(KeyGroup{});  // HOSTCRYPT_KEY
            KeyGroup& group = options->keys.back();
            (arg == "--plain" ? group.plain : group.encrypted).push_back(v);
        } else if (arg == "--profile-out") {
            if (!value(&options->profileOut)) return false;
        } else if (arg == "--constants-out") {
            if (!value(&options->constantsOut)) return false;
        } else {
            *error = "unknown option or argument '" + arg + "'";
            return false;
        }
    }
    if (options->help) return true;
    if (options->keys.empty()) {
        *error = "no sample given; name at least one --plain FILE --encrypted FILE pair";
        return false;
    }
    for (size_t n = 0; n < options->keys.size(); ++n) {
        const KeyGroup& group = options->keys[n];
        if (group.plain.empty() || group.plain.size() != group.encrypted.size()) {
            *error = "key " + std::to_string(n + 1) + " needs as many --plain as --encrypted " +
                     "files, at least one of each";
            return false;
        }
        if (group.keyFile == nullptr && group.keyText == nullptr && n > 0) {
            *error = "only the first key may come from HOSTCRYPT_KEY";
            return false;
        }
    }
    if (options->profileOut != nullptr && options->keys.size() != 1) {
        *error = "--profile-out writes one key's profile; give one key";
        return false;
    }
    if (options->constantsOut != nullptr && options->keys.size() < 2) {
        *error = "--constants-out needs samples under at least two keys";
        return false;
    }
    return true;
}

int ReadFile(const char* path, DataFormat format, std::string* data) {
    bool tooLarge = false;
    // A sample is one value; the search reads at most CALIBRATION_SAMPLE_MAX bytes of one.
    const size_t limit = static_cast<size_t>(CALIBRATION_SAMPLE_MAX) * 3;
    const int error = ReadWholeFile(path, limit, data, &tooLarge);
    if (error != 0) {
        std::fprintf(stderr, "hostcrypt: cannot read '%s': %s\n", path, ToolOsErrorText(error));
        return TOOL_EXIT_IO;
    }
    if (tooLarge) {
        std::fprintf(stderr, "hostcrypt calibrate: '%s' is larger than a sample can be\n", path);
        return TOOL_EXIT_REFUSED;
    }
    if (format != FORMAT_RAW) {
        auto* bytes = reinterpret_cast<unsigned char*>(data->data());
        const DecodeResult decoded = format == FORMAT_HEX
                                         ? DecodeHexInPlace(bytes, data->size())
                                         : DecodeBase64InPlace(bytes, data->size());
        if (decoded.error != DECODE_OK) {
            std::fprintf(stderr, "hostcrypt: '%s': %s\n", path,
                         DescribeDecodeError(format, decoded).c_str());
            return TOOL_EXIT_REFUSED;
        }
        data->resize(decoded.length);
    }
    return TOOL_EXIT_OK;
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

std::string ModulusText(const KeyCalibration& found) {
    std::string text;
    switch (found.finding) {
        case MODULUS_EXACT:
            return "exactly " + Number(found.modulus);
        case MODULUS_MULTIPLE_OF_256:
            text = "a multiple of 256 (every multiple gives the same bytes; " +
                   Number(found.modulus) + " is used)";
            if (found.orAbove > 0) {
                text += ", or any modulus above " + Number(found.orAbove) +
                        " (too large to wrap within these samples)";
            }
            break;
        case MODULUS_CANDIDATES:
            for (size_t n = 0; n < found.candidates.size(); ++n) {
                text += (n == 0 ? "" : ", ") + Number(found.candidates[n]);
            }
            if (found.candidatesIncludeMultiplesOf256)
                text += " (standing for any multiple of 256)";
            text = (found.candidates.size() == 1 ? "" : "one of ") + text;
            break;
        case MODULUS_ABOVE:
            if (found.low >= found.examinedUpTo) {
                text = "none up to " + Number(found.examinedUpTo) + " reproduces these samples";
                break;
            }
            text = "not determinable from these samples beyond this: above " + Number(found.low);
            if (found.high < found.examinedUpTo) text += " and at most " + Number(found.high);
            break;
        case MODULUS_UNKNOWN:
            text = "not determinable from these samples";
            break;
        case MODULUS_INCONSISTENT:
            return "none reproduces these samples";
    }
    if (found.examinedUpTo < INT32_MAX) {
        text += ", unless it lies above " + Number(found.examinedUpTo) +
                " (samples over 65535 bytes cannot rule that out)";
    }
    return text;
}

const char* FindingName(ModulusFinding finding) {
    switch (finding) {
        case MODULUS_EXACT:
            return "exact";
        case MODULUS_MULTIPLE_OF_256:
            return "multiple-of-256";
        case MODULUS_CANDIDATES:
            return "candidates";
        case MODULUS_ABOVE:
            return "above";
        case MODULUS_UNKNOWN:
            return "unknown";
        case MODULUS_INCONSISTENT:
            return "inconsistent";
    }
    return "unknown";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 32) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ModulusJson(const KeyCalibration& found) {
    std::string json = "{\"finding\": \"" + std::string(FindingName(found.finding)) + "\"";
    if (found.finding == MODULUS_EXACT || found.finding == MODULUS_MULTIPLE_OF_256)
        json += ", \"value\": " + Number(found.modulus);
    if (found.finding == MODULUS_MULTIPLE_OF_256 && found.orAbove > 0)
        json += ", \"orAbove\": " + Number(found.orAbove);
    if (found.finding == MODULUS_CANDIDATES) {
        json += ", \"candidates\": [";
        for (size_t n = 0; n < found.candidates.size(); ++n)
            json += (n == 0 ? "" : ", ") + Number(found.candidates[n]);
        json += "], \"candidatesIncludeMultiplesOf256\": ";
        json += found.candidatesIncludeMultiplesOf256 ? "true" : "false";
    }
    if (found.finding == MODULUS_ABOVE || found.finding == MODULUS_UNKNOWN) {
        json += ", \"above\": " + Number(found.low) + ", \"atMost\": " + Number(found.high);
    }
    json += ", \"examinedUpTo\": " + Number(found.examinedUpTo) + "}";
    return json;
}

// Writes a small findings file whole, or leaves whatever was there.
int WriteTextFile(const char* path, const std::string& text) {
    ToolOutput output;
    int e = ToolOsOpenOutput(path, nullptr, TOOL_LOCK_NONE, &output);
    if (e == 0) {
        e = ToolOsWrite(&output, text.data(), text.size());
        if (e == 0) {
            bool synced = true;
            e = ToolOsCommitOutput(&output, &synced);
        } else {
            ToolOsAbandonOutput(&output);
        }
    }
    if (e != 0) {
        std::fprintf(stderr, "hostcrypt calibrate: cannot write '%s': %s\n", path,
                     ToolOsErrorText(e));
        return TOOL_EXIT_IO;
    }
    return TOOL_EXIT_OK;
}

std::string WeightRangesText(const std::vector<WeightRange>& ranges) {
    constexpr size_t RANGES_SHOWN_MAX = 8;
    std::string text;
    for (size_t n = 0; n < ranges.size() && n < RANGES_SHOWN_MAX; ++n) {
        text += (n == 0 ? "" : ", ") + Number(ranges[n].low);
        if (ranges[n].high != ranges[n].low) text += " to " + Number(ranges[n].high);
    }
    if (ranges.size() > RANGES_SHOWN_MAX)
        text += " and " + Number(static_cast<int64_t>(ranges.size() - RANGES_SHOWN_MAX)) +
                " more ranges (--json lists them all)";
    return text;
}

std::string FitText(const ConstantsFit& fit, size_t keyCount) {
    if (!fit.found) return "Constants file: none; " + fit.problem + "\n";
    std::string out = "Constants file (for --constants FILE; one of many equivalent sets):\n";
    std::string file = FormatConstants(fit.constants);
    for (size_t at = 0; at < file.size();) {
        const size_t end = file.find('\n', at);
        out += "  " + file.substr(at, end - at) + "\n";
        at = end + 1;
    }
    const size_t fitted = keyCount - fit.ownRuleKeys.size();
    out += "  it reproduces every sample of the " + Number(static_cast<int64_t>(fitted)) +
           (fitted == 1 ? " key" : " keys") +
           (fit.ownRuleKeys.empty() ? "\n" : " whose weight does not double to 0\n");
    for (size_t n = 0; n < fit.ownRuleKeys.size(); ++n) {
        out += "  key " + Number(static_cast<int64_t>(fit.ownRuleKeys[n] + 1)) +
               ": its weight doubles to 0, which each installation seeds by its own rule; " +
               (fit.ownRuleReproduced[n] ? "these constants happen to give it its seed too"
                                         : "read it with its profile, not these constants") +
               "\n";
    }
    if (!fit.settled) {
        out += "  Other keys: not certain; " + fit.unsettledReason + "\n";
    } else if (fit.certainWeights.empty()) {
        out +=
            "  Other keys: not certain; the samples leave WEIGHT_FLOOR and SEED_DIVISOR open "
            "enough that every other key's seed may differ\n";
    } else {
        out +=
            "  Other keys are read right at any length if their weight (1 + the sum of "
            "position + byte, bytes of 128 and above counting as negative) is one of these " +
            Number(fit.certainWeightCount) + " of the " +
            Number(int64_t{KEY_WEIGHT_MAX} - KEY_WEIGHT_MIN + 1) +
            " weights a key can have: " + WeightRangesText(fit.certainWeights) +
            ". Keys of any other weight are not certain.\n";
    }
    out += "  a library build for this data takes -DHOSTCRYPT_WEIGHT_FLOOR=" +
           Number(fit.constants.weightFloor) +
           " -DHOSTCRYPT_SEED_DIVISOR=" + Number(fit.constants.seedDivisor) +
           " -DHOSTCRYPT_STREAM_MODULUS=" + Number(fit.constants.streamModulus) +
           ", with the same limits\n";
    return out;
}

std::string FitJson(const ConstantsFit& fit) {
    if (!fit.found) return "{\"found\": false, \"problem\": " + JsonString(fit.problem) + "}";
    std::string json = "{\"found\": true, \"WEIGHT_FLOOR\": " + Number(fit.constants.weightFloor) +
                       ", \"SEED_DIVISOR\": " + Number(fit.constants.seedDivisor) +
                       ", \"STREAM_MODULUS\": " + Number(fit.constants.streamModulus) +
                       ", \"ownRuleKeys\": [";
    for (size_t n = 0; n < fit.ownRuleKeys.size(); ++n) {
        json += std::string(n == 0 ? "" : ", ") +
                "{\"key\": " + Number(static_cast<int64_t>(fit.ownRuleKeys[n] + 1)) +
                ", \"reproduced\": " + (fit.ownRuleReproduced[n] ? "true" : "false") + "}";
    }
    json += std::string("], \"otherKeysSettled\": ") + (fit.settled ? "true" : "false");
    if (!fit.settled) json += ", \"reason\": " + JsonString(fit.unsettledReason);
    json +=
        ", \"certainWeightCount\": " + Number(fit.certainWeightCount) + ", \"certainWeights\": [";
    for (size_t n = 0; n < fit.certainWeights.size(); ++n) {
        json += std::string(n == 0 ? "" : ", ") + "[" + Number(fit.certainWeights[n].low) + ", " +
                Number(fit.certainWeights[n].high) + "]";
    }
    return json + "]}";
}

std::string CertainText(const KeyProfile& profile) {
    if (profile.certainLength < 0) return "every value under this key decrypts exactly";
    if (profile.certainLength == 0)
        return "it reproduces these samples, but no other value is certain to decrypt right";
    return "values up to " + Number(profile.certainLength) +
           " bytes decrypt exactly; longer ones are not certain";
}

}  // namespace

int RunCalibrate(int argc, const char* const* argv) {
    CalibrateOptions options;
    std::string error;
    if (!ParseCalibrate(argc, argv, &options, &error)) {
        std::fprintf(stderr, "hostcrypt calibrate: %s\nTry 'hostcrypt calibrate --help'.\n",
                     error.c_str());
        return TOOL_EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(CalibrateHelpText(), stdout);
        return TOOL_EXIT_OK;
    }
    std::vector<std::string> keys;
    std::vector<std::vector<CalibrationSample>> samples;
    for (const KeyGroup& group : options.keys) {
        ToolOptions keyOptions{};
        keyOptions.keyFile = group.keyFile;
        keyOptions.keyText = group.keyText;
        keyOptions.encrypt = false;
        ToolKey key;
        const int status = ObtainKey(keyOptions, &key);
        if (status != TOOL_EXIT_OK) return status;
        keys.emplace_back(key.text, key.length);
        WipeKey(&key);
        samples.emplace_back();
        for (size_t n = 0; n < group.plain.size(); ++n) {
            CalibrationSample sample;
            int s = ReadFile(group.plain[n], FORMAT_RAW, &sample.plain);
            if (s == TOOL_EXIT_OK)
                s = ReadFile(group.encrypted[n], options.encryptedFormat, &sample.encrypted);
            if (s != TOOL_EXIT_OK) return s;
            samples.back().push_back(std::move(sample));
        }
    }

    const JointCalibration all = CalibrateKeys(keys, samples);
    ConstantsFit fit{};
    if (keys.size() > 1) fit = FitConstants(keys, samples, all);
    for (std::string& key : keys) std::memset(key.data(), 0, key.size());
    for (size_t n = 0; n < all.keys.size(); ++n) {
        const KeyCalibration& k = all.keys[n];
        if (!k.problem.empty() && k.finding != MODULUS_INCONSISTENT) {
            std::fprintf(stderr, "hostcrypt calibrate: key %zu: %s\n", n + 1, k.problem.c_str());
            return TOOL_EXIT_REFUSED;
        }
    }
    const KeyCalibration& joint = all.modulus;
    const std::vector<KeyCalibration>& found = all.keys;
    for (std::string& key : keys) std::memset(key.data(), 0, key.size());

    std::string out;
    if (options.json) {
        out = "{\n  \"modulus\": " + ModulusJson(joint) + ",\n  \"keys\": [";
        for (size_t n = 0; n < found.size(); ++n) {
            const KeyCalibration& k = found[n];
            int64_t bytes = 0;
            for (const CalibrationSample& s : samples[n])
                bytes += static_cast<int64_t>(s.plain.size());
            out += std::string(n == 0 ? "" : ",") + "\n    {\"key\": " + Number(int64_t(n + 1)) +
                   ", \"samples\": " + Number(static_cast<int64_t>(samples[n].size())) +
                   ", \"bytes\": " + Number(bytes) + ", \"modulus\": " + ModulusJson(k);
            if (k.profile.found && k.finding != MODULUS_INCONSISTENT) {
                out += ", \"profile\": {\"modulus\": " + Number(k.profile.modulus) +
                       ", \"seed\": " + Number(k.profile.seed) + ", \"certainLength\": " +
                       (k.profile.certainLength < 0 ? std::string("null")
                                                    : Number(k.profile.certainLength)) +
                       "}";
            } else {
                out += ", \"profile\": null";
            }
            if (!k.problem.empty()) out += ", \"problem\": " + JsonString(k.problem);
            out += "}";
        }
        out += "\n  ]";
        if (found.size() > 1) out += ",\n  \"constants\": " + FitJson(fit);
        out += "\n}\n";
    } else {
        out = "Modulus (STREAM_MODULUS): " + ModulusText(joint) + "\n";
        if (joint.finding == MODULUS_EXACT && !fit.found) {
            // The other two constants act only through each key's seed, which the profiles
            // carry; samples do not pin them.
            out += "  a library build for this data takes -DHOSTCRYPT_STREAM_MODULUS=" +
                   Number(joint.modulus) +
                   " with the other installation's HOSTCRYPT_WEIGHT_FLOOR and "
                   "HOSTCRYPT_SEED_DIVISOR, which samples do not settle\n";
        }
        for (size_t n = 0; n < found.size(); ++n) {
            const KeyCalibration& k = found[n];
            out += "Key " + Number(int64_t(n + 1)) + " (" + Number(int64_t(samples[n].size())) +
                   (samples[n].size() == 1 ? " sample" : " samples") + "): ";
            if (k.finding == MODULUS_INCONSISTENT || !k.profile.found) {
                out += k.problem.empty() ? "no profile can be given\n" : k.problem + "\n";
                continue;
            }
            out += "profile STREAM_MODULUS=" + Number(k.profile.modulus) +
                   " SEED=" + Number(k.profile.seed) + "\n  " + CertainText(k.profile) + "\n";
        }
        if (found.size() > 1) out += FitText(fit, found.size());
    }
    if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "hostcrypt: cannot write standard output\n");
        return TOOL_EXIT_IO;
    }
    bool someKeyContradicts = false;
    for (const KeyCalibration& k : found) someKeyContradicts |= k.finding == MODULUS_INCONSISTENT;
    if (joint.finding == MODULUS_INCONSISTENT || someKeyContradicts) {
        std::fprintf(stderr,
                     "hostcrypt calibrate: no constants reproduce these samples; check the keys, "
                     "and that each encrypted value is the same value as its clear text\n");
        return TOOL_EXIT_REFUSED;
    }
    if (options.profileOut != nullptr) {
        const KeyCalibration& k = found.front();
        if (!k.profile.found) {
            std::fprintf(stderr, "hostcrypt calibrate: no profile found; '%s' not written\n",
                         options.profileOut);
            return TOOL_EXIT_UNSETTLED;
        }
        const std::string text =
            FormatProfile(ProfileFile{k.profile.modulus, k.profile.seed, k.profile.certainLength});
        const int status = WriteTextFile(options.profileOut, text);
        if (status != TOOL_EXIT_OK) return status;
        if (!options.json)
            std::fprintf(stderr, "hostcrypt: profile written to '%s'\n", options.profileOut);
    }
    if (options.constantsOut != nullptr) {
        if (!fit.found) {
            std::fprintf(stderr, "hostcrypt calibrate: no constants found; '%s' not written\n",
                         options.constantsOut);
            return TOOL_EXIT_UNSETTLED;
        }
        const int status = WriteTextFile(options.constantsOut, FormatConstants(fit.constants));
        if (status != TOOL_EXIT_OK) return status;
        if (!options.json)
            std::fprintf(stderr, "hostcrypt: constants written to '%s'\n", options.constantsOut);
    }
    return TOOL_EXIT_OK;
}

const char* CalibrateHelpText() {
    return R"(Usage: hostcrypt calibrate [--json] [--from-hex|--from-base64] [--profile-out FILE]
                          [--key-file KEYFILE | --key KEY]
                          --plain FILE --encrypted FILE [--plain FILE --encrypted FILE ...]
                          [--key-file KEYFILE2 --plain FILE --encrypted FILE ...]

Finds out, from values known in clear, what another installation's transform
constants do. Each sample is one whole value under one key: the text in clear
(--plain) and the same value as the other installation wrote it (--encrypted).
Samples follow the key they were written with; the first key may come from
HOSTCRYPT_KEY instead.

It reports the modulus (STREAM_MODULUS) exactly when the samples settle it, and
otherwise what is known ("a multiple of 256", "above N", a short list, or "not
determinable"), never a guess. For each key it gives a profile: the modulus and
the key's seed, which with the key itself read every value under that key, and
up to which length that is certain. A profile holds neither the key nor its
weight.

      --json              print the findings as JSON
      --from-hex          the encrypted files hold hex text
      --from-base64       the encrypted files hold base64 text
      --profile-out FILE  write the (single) key's profile to FILE, for
                          'hostcrypt decrypt --profile FILE'
      --constants-out FILE
                          with samples under two keys or more: write a
                          constants file that reproduces every sample, for
                          'hostcrypt decrypt --constants FILE'

With samples under several keys it also looks for WEIGHT_FLOOR and SEED_DIVISOR
values that reproduce every sample. Many sets do; one is printed, and the
weights of the other keys that every such set reads alike, which are therefore
read right. Keys of other weights are not certain under that file: read them
with their own profiles.

Exit status: 0 findings printed; 1 findings printed, but they settle no profile
(--profile-out) or constants (--constants-out), so that file is not written;
2 usage error; 3 a file could not be read or written; 4 the samples are
unusable or contradict each other.
)";
}
