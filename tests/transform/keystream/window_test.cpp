// A run streamed through in pieces gives exactly the bytes of the whole run, wherever the pieces
// meet: at the key's period, at the keystream's period, one byte at a time, and at the far end
// of the longest run.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "test_support.h"

namespace {

using KeystreamWindow = EveryPath;

// Transforms `data`, byte `first` of a run of `length` bytes onwards: in pieces of `piece` over
// its first and its last 200 pieces, the middle in one. A piece costs up to STREAM_MODULUS steps
// in the longest runs, so that many pieces keep the test short and still put seams everywhere.
Bytes InPieces(KeystreamPath path, const std::string& key, Bytes data, int32_t length,
               int32_t first, int32_t piece) {
    const auto size = static_cast<int32_t>(data.size());
    const int32_t span = size / 2 < 200 * piece ? size / 2 : 200 * piece;
    const auto window = [&](int32_t at, int32_t count) {
        ApplyKeystreamWindowPart(path, data.data() + at, key.c_str(), length, first + at, count);
    };
    for (int32_t at = 0; at < span; at += piece) window(at, span - at < piece ? span - at : piece);
    window(span, size - 2 * span);
    for (int32_t at = size - span; at < size; at += piece)
        window(at, size - at < piece ? size - at : piece);
    return data;
}

// Piece sizes that put the seams on every boundary of the transform for `key`.
std::vector<int32_t> Pieces(const std::string& key) {
    const auto period = static_cast<int32_t>(key.size()) + 1;
    return {1,
            period - 1,
            period,
            period + 1,
            31,
            32,
            33,
            STREAM_MODULUS - 1,
            STREAM_MODULUS,
            STREAM_MODULUS + 1,
            2 * STREAM_MODULUS + 3};
}

std::vector<std::string> Keys() {
    std::mt19937 rng(7);
    return {"abc", std::string(15, 'k'), "\xEA\xEE\xE4", std::string(33, '\x90'),
            RandomKey(rng, 1024, true)};
}

TEST_P(KeystreamWindow, PiecesOfAnySizeMatchTheWholeRun) {
    std::mt19937 rng(11);
    for (const std::string& key : Keys()) {
        // Short runs stay in the opening; the long one repeats the keystream's period.
        for (const int32_t length : {1, 2, 100, 3000, 3 * STREAM_MODULUS + 17}) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(length), false);
            const Bytes whole = ByPath(GetParam(), key, data);
            for (const int32_t piece : Pieces(key)) {
                if (piece > 4 * length) continue;
                ASSERT_EQ(FirstDifference(InPieces(GetParam(), key, data, length, 0, piece), whole),
                          -1)
                    << "key of " << key.size() << ", length " << length << ", pieces of " << piece;
            }
        }
    }
}

// A window that ends where the run ends is a short run of its own, but one that starts from the
// keystream as it stands there: past the opening, s - 1 anywhere in (-STREAM_MODULUS, 0], where a
// run from its seed never starts. The last 4 to 1057 bytes (past the longest run that the closed
// form takes) of runs of thousands of lengths, so that many windows start low enough for their
// sums to need a remainder, against the reference's whole run. Each window sits in a block of its
// own length.
TEST_P(KeystreamWindow, LastBytesOfManyRunsMatchTheWholeRun) {
    std::mt19937 rng(14);
    const std::string key = "window's key";
    for (int32_t length = 400; length < 3400; ++length) {
        const Bytes data = RandomBytes(rng, static_cast<std::size_t>(length), false);
        const Bytes whole = ByReference(key, data);
        for (const int32_t tail :
             {4, 7, 8, 15, 16, 17, 31, 32, 33, 100, 255, 256, 1000, 1056, 1057}) {
            if (tail > length) continue;
            const auto at = static_cast<std::size_t>(length - tail);
            Bytes window(data.begin() + static_cast<long>(at), data.end());
            ApplyKeystreamWindowPart(GetParam(), window.data(), key.c_str(), length, length - tail,
                                     tail);
            ASSERT_EQ(
                FirstDifference(window, Bytes(whole.begin() + static_cast<long>(at), whole.end())),
                -1)
                << "length " << length << ", last " << tail << " bytes";
        }
    }
}

// The first bytes of the longest runs take the general update (their sums may wrap): pieces
// there against the reference, which runs the literal update byte by byte.
TEST_P(KeystreamWindow, PiecesAtTheStartOfTheLongestRunMatchTheReference) {
    std::mt19937 rng(12);
    const int32_t count = 3 * STREAM_MODULUS;
    for (const std::string& key : Keys()) {
        for (const int32_t length : {INT32_MAX, INT32_MAX - STREAM_MODULUS}) {
            const Bytes data = RandomBytes(rng, static_cast<std::size_t>(count), true);
            Bytes want = data;
            ReferenceApplyKeystreamPart(want.data(), key.c_str(), length, count);
            for (const int32_t piece : Pieces(key)) {
                ASSERT_EQ(FirstDifference(InPieces(GetParam(), key, data, length, 0, piece), want),
                          -1)
                    << "key of " << key.size() << ", length " << length << ", pieces of " << piece;
            }
        }
    }
}

// The end of a run of 2^31 - 1 bytes against the whole run transformed at once: needs 2 GiB
// of memory, so only where the address space has room.
TEST_P(KeystreamWindow, PiecesAtTheEndOfTheLongestRunMatchTheWholeRun) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 2 GiB buffer does not fit a 32-bit address space";
    // (Written so that a 32-bit build does not see an object of 2 GiB.)
    const std::size_t length = sizeof(void*) >= 8 ? std::size_t{INT32_MAX} : 1;
    std::unique_ptr<unsigned char[]> whole(new (std::nothrow) unsigned char[length]);
    if (!whole) GTEST_SKIP() << "no 2 GiB of memory for the whole run";
    const std::string key = Keys()[1];
    const int32_t tail = 3 * STREAM_MODULUS + 5;
    std::mt19937 rng(13);
    const Bytes data = RandomBytes(rng, static_cast<std::size_t>(tail), true);
    std::memset(whole.get(), 0x5a, length - static_cast<std::size_t>(tail));
    std::memcpy(whole.get() + length - static_cast<std::size_t>(tail), data.data(), data.size());
    ApplyKeystreamPart(GetParam(), whole.get(), key.c_str(), INT32_MAX, INT32_MAX);
    const Bytes want(whole.get() + length - static_cast<std::size_t>(tail), whole.get() + length);
    whole.reset();
    for (const int32_t piece : Pieces(key)) {
        ASSERT_EQ(FirstDifference(
                      InPieces(GetParam(), key, data, INT32_MAX, INT32_MAX - tail, piece), want),
                  -1)
            << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KeystreamWindow, testing::ValuesIn(EVERY_PATH), PathParamName);

}  // namespace
