// Writes vectors.txt from the reference transform. Run once when the vectors are
// meant to change (which a change of the constants or of the arithmetic does):
//     make_keystream_vectors > tests/transform/keystream/vectors.txt
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "transform/keystream/keystream.h"
#include "transform/keystream/reference.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Case {
    const char* name;
    char fn;  // 'C' CryptBuffer, 'A' ApplyKeystream
    Bytes key;
    Bytes data;
};

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Pattern(std::size_t n, uint32_t seed, bool zeroFree) {
    Bytes out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
        if (zeroFree && b == 0) b = 0x5A;
    }
    return out;
}

Bytes AllBytes(int first) {
    Bytes out;
    for (int b = first; b < 256; ++b) out.push_back(static_cast<unsigned char>(b));
    return out;
}

std::string Hex(const Bytes& bytes) {
    if (bytes.empty()) return "-";
    std::string out;
    char pair[3];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

}  // namespace

int main() {
    Bytes longKey = Pattern(1024, 7, true);
    Bytes zeroRich = Pattern(600, 11, false);
    for (std::size_t i = 0; i < zeroRich.size(); i += 3) zeroRich[i] = 0;
    Bytes periodic(4 * 8 + 3, 'x');

    const std::vector<Case> cases = {
        {"three-character key", 'C', Text("abc"), Text("Hello, world")},
        {"key period keylen+1", 'C', Text("key"), periodic},
        {"high key and data bytes", 'C', Bytes{0xC0, 0xFF, 0x80, 0x81, 0x7F}, AllBytes(1)},
        {"high data bytes under text key", 'C', Text("Secret"), AllBytes(128)},
        {"negative weight", 'C', Bytes{0x80, 0x80, 0x80}, Text("The quick brown fox")},
        {"embedded zero in key", 'C', Text(std::string("abc\0def", 7)), Text("Hello, world")},
        {"data with zero bytes", 'C', Text("zeros"), zeroRich},
        {"degenerate key weight 0", 'C', Bytes{0xFF, 0xFF, 0xFE}, Text("degenerate")},
        {"degenerate key weight -64", 'C', Bytes{0xEA, 0xEE, 0xE4}, Pattern(300, 3, true)},
        {"two-character key", 'C', Text("ab"), Text("unchanged")},
        {"empty key", 'C', Bytes{}, Text("unchanged")},
        {"two-character key forced", 'A', Text("ab"), Text("changed all the same")},
        {"empty data", 'C', Text("abc"), Bytes{}},
        {"one byte", 'C', Text("abcd"), Text("Z")},
        {"short run, large seed", 'C', Text("zzzzzzzz"), Pattern(40, 5, true)},
        {"length 63", 'C', Text("password"), Pattern(63, 13, true)},
        {"length 64", 'C', Text("password"), Pattern(64, 13, true)},
        {"length 65", 'C', Text("password"), Pattern(65, 13, true)},
        {"length 100, key longer than data", 'C', Pattern(200, 17, true), Pattern(100, 19, true)},
        {"1024-byte key", 'C', longKey, Pattern(3000, 23, true)},
        {"longer than the modulus", 'C', Text("a longer key, 31 characters ok"),
         Pattern(static_cast<std::size_t>(STREAM_MODULUS) + 251, 29, false)},
    };

    std::printf(
        "# Keystream test vectors, written by make_keystream_vectors from the reference.\n");
    std::printf("# WEIGHT_FLOOR=%d SEED_DIVISOR=%d STREAM_MODULUS=%d\n", WEIGHT_FLOOR, SEED_DIVISOR,
                STREAM_MODULUS);
    std::printf("# name | function (C CryptBuffer, A ApplyKeystream) | key | data | expected\n");
    std::printf("# (hex; '-' for none; the key may hold a zero byte, which ends it)\n");
    for (const Case& c : cases) {
        Bytes key = c.key;
        key.push_back(0);
        Bytes out = c.data;
        const auto length = static_cast<int32_t>(out.size());
        const char* k = reinterpret_cast<const char*>(key.data());
        if (c.fn == 'C') {
            ReferenceCryptBuffer(k, out.data(), length);
        } else {
            ReferenceApplyKeystream(out.data(), k, length);
        }
        std::printf("%s|%c|%s|%s|%s\n", c.name, c.fn, Hex(c.key).c_str(), Hex(c.data).c_str(),
                    Hex(out).c_str());
    }
    return 0;
}
