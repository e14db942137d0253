#include "tests/transform/keystream/vector_file.h"

#include <fstream>
#include <optional>

namespace {

std::optional<std::vector<unsigned char>> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    if (hex == "-") return bytes;
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

// The line's five fields; an empty field counts, trailing ones included.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '|') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// What is wrong with the line, or nothing.
std::optional<std::string> Parse(const std::string& line, KeystreamVector* vector) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() != 5) return std::to_string(fields.size()) + " fields instead of 5";
    if (fields[0].empty()) return std::string("no name");
    if (fields[1] != "C" && fields[1] != "A") return "function \"" + fields[1] + "\"";
    const auto key = FromHex(fields[2]);
    const auto data = FromHex(fields[3]);
    const auto expected = FromHex(fields[4]);
    if (!key) return std::string("the key is not hex or \"-\"");
    if (!data) return std::string("the data is not hex or \"-\"");
    if (!expected) return std::string("the expected bytes are not hex or \"-\"");
    if (expected->size() != data->size()) {
        return "expected " + std::to_string(expected->size()) + " bytes for " +
               std::to_string(data->size()) + " of data";
    }
    vector->name = fields[0];
    vector->function = fields[1][0];
    vector->key.assign(key->begin(), key->end());
    vector->data = *data;
    vector->expected = *expected;
    return std::nullopt;
}

std::string Quoted(const std::string& line) {
    constexpr std::size_t SHOWN = 80;
    return "\"" + (line.size() > SHOWN ? line.substr(0, SHOWN) + "..." : line) + "\"";
}

}  // namespace

KeystreamVectorFile ParseKeystreamVectors(std::istream& in) {
    KeystreamVectorFile file;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        KeystreamVector vector{};
        vector.line = number;
        if (const auto wrong = Parse(line, &vector)) {
            file.error = "line " + std::to_string(number) + ": " + *wrong + ": " + Quoted(line);
            return file;
        }
        // A repeated vector pins nothing more than its first copy; a repeated name hides
        // which of the two failed.
        for (const KeystreamVector& earlier : file.vectors) {
            const bool sameCase = earlier.function == vector.function &&
                                  earlier.key == vector.key && earlier.data == vector.data;
            if (sameCase || earlier.name == vector.name) {
                file.error = "line " + std::to_string(number) + " repeats line " +
                             std::to_string(earlier.line) + ": " + Quoted(line);
                return file;
            }
        }
        file.vectors.push_back(std::move(vector));
    }
    if (in.bad()) file.error = "reading failed after line " + std::to_string(number);
    return file;
}

std::string CommittedKeystreamVectorsPath() {
    return HOSTCRYPT_KEYSTREAM_VECTORS;
}

KeystreamVectorFile ReadCommittedKeystreamVectors() {
    std::ifstream in(CommittedKeystreamVectorsPath());
    if (!in) {
        KeystreamVectorFile file;
        file.error = "cannot open " + CommittedKeystreamVectorsPath();
        return file;
    }
    return ParseKeystreamVectors(in);
}
