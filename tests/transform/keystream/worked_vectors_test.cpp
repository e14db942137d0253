// Short vectors worked out by hand from the definitions, not by running any code of ours, so that
// the transform and its reference cannot agree on a mistake. For each: the key's summed weight
// 1 + (i + key[i] as a signed byte) over the key, the weight after the doubling to WEIGHT_FLOOR,
// the seed (weight / SEED_DIVISOR - 1) rem STREAM_MODULUS + 1, and for each byte i of a run of n
// the next keystream value s = (i - n + s - 1) rem STREAM_MODULUS + 1 and the output
// data ^ key[p] ^ (s & 0xFF), the data byte kept where that is zero. The key position p runs
// 0..keylen, so the key's terminating zero takes part every keylen + 1 bytes.
#include "test_support.h"

namespace {

struct Step {
    unsigned char data;
    unsigned char keyByte;  // key[p]; 0 where the terminator takes part
    int32_t s;
    unsigned char out;
};

struct WorkedVector {
    const char* name;
    const char* key;
    int32_t summed;
    int32_t weight;
    int32_t seed;
    std::vector<Step> steps;
};

const WorkedVector WORKED[] = {
    // 1 + (0 + 97) + (1 + 98) + (2 + 99) = 298, doubled 8 times: 298 * 256 = 76288.
    // Seed: 76287 rem 32749 = 76287 - 2 * 32749 = 10789, + 1 = 10790.
    {"abc: a byte kept, the terminator at byte 3",
     "abc",
     298,
     76288,
     10790,
     {
         // 0 - 4 + 10790 - 1 = 10785, s = 10786 = 0x2A22: 0x48 ^ 0x61 ^ 0x22
         {'H', 'a', 10786, 0x0B},
         // 1 - 4 + 10786 - 1 = 10782, s = 10783 = 0x2A1F: 0x69 ^ 0x62 ^ 0x1F
         {'i', 'b', 10783, 0x14},
         // 2 - 4 + 10783 - 1 = 10780, s = 10781 = 0x2A1D: 0x7E ^ 0x63 ^ 0x1D = 0, so 0x7E stays
         {'~', 'c', 10781, '~'},
         // 3 - 4 + 10781 - 1 = 10779, s = 10780 = 0x2A1C: 0x21 ^ 0x00 ^ 0x1C
         {'!', 0, 10780, 0x3D},
     }},
    // 1 + (0 - 128) + (1 - 128) + (2 - 128) = -380 = 0xFFFFFE84, below the floor. Each doubling
    // is a 32-bit shift; bit 8, the highest zero bit, reaches the top after 23 shifts and leaves
    // 0x084 << 23 = 0x42000000 = 1107296256, positive and above the floor.
    // Seed: 1107296255 rem 32749 = 1107296255 - 33811 * 32749 = 19816, + 1 = 19817.
    {"negative summed weight turned positive by the shift",
     "\x80\x80\x80",
     -380,
     1107296256,
     19817,
     {
         // 0 - 5 + 19817 - 1 = 19811, s = 19812 = 0x4D64: 0x53 ^ 0x80 ^ 0x64
         {'S', 0x80, 19812, 0xB7},
         // 1 - 5 + 19812 - 1 = 19807, s = 19808 = 0x4D60: 0x68 ^ 0x80 ^ 0x60
         {'h', 0x80, 19808, 0x88},
         // 2 - 5 + 19808 - 1 = 19804, s = 19805 = 0x4D5D: 0x69 ^ 0x80 ^ 0x5D
         {'i', 0x80, 19805, 0xB4},
         // 3 - 5 + 19805 - 1 = 19802, s = 19803 = 0x4D5B: 0x66 ^ 0x00 ^ 0x5B
         {'f', 0, 19803, 0x3D},
         // 4 - 5 + 19803 - 1 = 19801, s = 19802 = 0x4D5A: 0x74 ^ 0x80 ^ 0x5A, back at key[0]
         {'t', 0x80, 19802, 0xAE},
     }},
    // 1 + (0 + 84) + (1 + 84) + (2 + 84) = 256, doubled 8 times: 65536, the floor itself, where
    // the doubling stops. Seed: 65535 rem 32749 = 65535 - 2 * 32749 = 37, + 1 = 38. So small a
    // seed lets the dividend go negative within 9 bytes: the remainder keeps the dividend's sign
    // and s turns negative, of which the low byte of the two's complement counts.
    {"weight exactly the floor, keystream going negative",
     "TTT",
     256,
     65536,
     38,
     {
         // 0 - 9 + 38 - 1 = 28, s = 29 = 0x1D: 0x4E ^ 0x54 ^ 0x1D
         {'N', 'T', 29, 0x07},
         // 1 - 9 + 29 - 1 = 20, s = 21 = 0x15: 0x65 ^ 0x54 ^ 0x15
         {'e', 'T', 21, 0x24},
         // 2 - 9 + 21 - 1 = 13, s = 14 = 0x0E: 0x67 ^ 0x54 ^ 0x0E
         {'g', 'T', 14, 0x3D},
         // 3 - 9 + 14 - 1 = 7, s = 8: 0x61 ^ 0x00 ^ 0x08
         {'a', 0, 8, 0x69},
         // 4 - 9 + 8 - 1 = 2, s = 3: 0x74 ^ 0x54 ^ 0x03
         {'t', 'T', 3, 0x23},
         // 5 - 9 + 3 - 1 = -2, rem -2, s = -1 = 0xFFFFFFFF: 0x69 ^ 0x54 ^ 0xFF
         {'i', 'T', -1, 0xC2},
         // 6 - 9 - 1 - 1 = -5, s = -4 = 0x...FC: 0x76 ^ 0x54 ^ 0xFC
         {'v', 'T', -4, 0xDE},
         // 7 - 9 - 4 - 1 = -7, s = -6 = 0x...FA: 0x65 ^ 0x00 ^ 0xFA
         {'e', 0, -6, 0x9F},
         // 8 - 9 - 6 - 1 = -8, s = -7 = 0x...F9: 0x73 ^ 0x54 ^ 0xF9
         {'s', 'T', -7, 0xDE},
     }},
    // 1 + (0 - 1) + (1 - 1) + (2 - 2) = 0, which doubles to 0 for ever: a degenerate key weighs
    // the floor plus its bytes read as unsigned, 65536 + 255 + 255 + 254 = 66300.
    // Seed: 66299 rem 32749 = 66299 - 2 * 32749 = 801, + 1 = 802.
    {"degenerate key",
     "\xFF\xFF\xFE",
     0,
     66300,
     802,
     {
         // 0 - 4 + 802 - 1 = 797, s = 798 = 0x31E: 0x5A ^ 0xFF ^ 0x1E
         {'Z', 0xFF, 798, 0xBB},
         // 1 - 4 + 798 - 1 = 794, s = 795 = 0x31B: 0x65 ^ 0xFF ^ 0x1B
         {'e', 0xFF, 795, 0x81},
         // 2 - 4 + 795 - 1 = 792, s = 793 = 0x319: 0x72 ^ 0xFE ^ 0x19
         {'r', 0xFE, 793, 0x95},
         // 3 - 4 + 793 - 1 = 791, s = 792 = 0x318: 0x6F ^ 0x00 ^ 0x18
         {'o', 0, 792, 0x77},
     }},
};

Bytes Data(const WorkedVector& v) {
    Bytes data;
    for (const Step& step : v.steps) data.push_back(step.data);
    return data;
}

Bytes Expected(const WorkedVector& v) {
    Bytes out;
    for (const Step& step : v.steps) out.push_back(step.out);
    return out;
}

TEST(WorkedVectors, WorkedForTheseConstants) {
    EXPECT_EQ(WEIGHT_FLOOR, 65536);
    EXPECT_EQ(SEED_DIVISOR, 1);
    EXPECT_EQ(STREAM_MODULUS, 32749);
}

// The table's own last step, so that a slip of the pen shows here and not as a fault of the
// transform.
TEST(WorkedVectors, EachOutputFollowsFromItsStep) {
    for (const WorkedVector& v : WORKED) {
        SCOPED_TRACE(v.name);
        for (std::size_t i = 0; i < v.steps.size(); ++i) {
            const Step& step = v.steps[i];
            const auto t = static_cast<unsigned char>(step.data ^ step.keyByte ^
                                                      static_cast<unsigned char>(step.s & 0xFF));
            EXPECT_EQ(step.out, t != 0 ? t : step.data) << "byte " << i;
        }
    }
}

TEST(WorkedVectors, KeyWeights) {
    for (const WorkedVector& v : WORKED) {
        EXPECT_EQ(KeyWeight(v.key), v.weight) << v.name;
        EXPECT_EQ(ReferenceKeyWeight(v.key), v.weight) << v.name;
    }
}

TEST(WorkedVectors, TransformAndReferenceGiveTheWorkedBytes) {
    for (const WorkedVector& v : WORKED) {
        SCOPED_TRACE(v.name);
        const Bytes data = Data(v);
        const auto n = static_cast<int32_t>(data.size());
        Bytes out = data;
        CryptBuffer(v.key, out.data(), n);
        EXPECT_EQ(out, Expected(v)) << "CryptBuffer";
        out = data;
        ApplyKeystream(out.data(), v.key, n);
        EXPECT_EQ(out, Expected(v)) << "ApplyKeystream";
        out = data;
        ReferenceCryptBuffer(v.key, out.data(), n);
        EXPECT_EQ(out, Expected(v)) << "reference";
        for (const KeystreamPath path : EVERY_PATH) {
            if (KeystreamPathAvailable(path)) {
                EXPECT_EQ(ByPath(path, v.key, data), Expected(v)) << PathName(path);
            }
        }
    }
}

}  // namespace
