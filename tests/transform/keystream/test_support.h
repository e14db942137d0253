// Shared by the keystream tests: byte runs, random keys and data, and running one path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transform/keystream/keystream.h"
#include "transform/keystream/paths.h"
#include "transform/keystream/reference.h"

using Bytes = std::vector<unsigned char>;

inline std::string PathName(KeystreamPath path) {
    switch (path) {
        case KEYSTREAM_SCALAR:
            return "Scalar";
        case KEYSTREAM_SSE2:
            return "Sse2";
        case KEYSTREAM_AVX2:
            return "Avx2";
        case KEYSTREAM_AVX512:
            return "Avx512";
    }
    return "Unknown";
}

// Every path, for tests parameterised by path; a path this machine cannot run is skipped.
inline const KeystreamPath EVERY_PATH[] = {KEYSTREAM_SCALAR, KEYSTREAM_SSE2, KEYSTREAM_AVX2,
                                           KEYSTREAM_AVX512};

class EveryPath : public testing::TestWithParam<KeystreamPath> {
  protected:
    void SetUp() override {
        if (!KeystreamPathAvailable(GetParam())) {
            GTEST_SKIP() << PathName(GetParam()) << " is not available on this processor";
        }
    }
};

inline std::string PathParamName(const testing::TestParamInfo<KeystreamPath>& info) {
    return PathName(info.param);
}

inline Bytes RandomBytes(std::mt19937& rng, std::size_t n, bool zeroFree) {
    std::uniform_int_distribution<int> byte(zeroFree ? 1 : 0, 255);
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(byte(rng));
    return out;
}

// A key of `n` bytes from 1 to 255; with `high`, bytes of 128 and above only.
inline std::string RandomKey(std::mt19937& rng, std::size_t n, bool high = false) {
    std::uniform_int_distribution<int> byte(high ? 128 : 1, 255);
    std::string key(n, ' ');
    for (auto& c : key) c = static_cast<char>(byte(rng));
    return key;
}

inline Bytes ByPath(KeystreamPath path, const std::string& key, Bytes data) {
    const auto n = static_cast<int32_t>(data.size());
    ApplyKeystreamPart(path, data.data(), key.c_str(), n, n);
    return data;
}

inline Bytes ByReference(const std::string& key, Bytes data) {
    ReferenceApplyKeystream(data.data(), key.c_str(), static_cast<int32_t>(data.size()));
    return data;
}

// Index of the first difference, or -1: a failure then names the byte instead of dumping MiB.
inline int64_t FirstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
    return -1;
}
