// Long inputs and the limits of a run: the longest input the transform counts streams through
// in little memory, a longer one is refused, and a FIFO is read once its writer comes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/cli/process_fixture.h"

namespace process_test {
namespace {

#ifndef _WIN32
// The address space is limited where it measures the tool alone: not under the sanitizer or
// an emulator, which reserve far more of it for themselves (-1: no limit).
long ToolMemoryLimit() {
#if defined(__SANITIZE_ADDRESS__)
    return -1;
#else
    return std::string(HOSTCRYPT_TOOL_EMULATOR).empty() ? 160L << 20 : -1;
#endif
}
#endif

TEST_F(ToolTest, InputBeyondTheTransformsSignedLengthIsRefusedBeforeAnythingIsWritten) {
    // A sparse file: 2 GiB on paper, nothing on disk. Its length does not fit the transform's
    // signed 32-bit count, which would wrap and leave the data untransformed.
    Write("huge", "");
    fs::resize_file(folder_ / "huge", uintmax_t{1} << 31);
    const ToolResult result =
        Run({.args = {"encrypt", "huge", "-o", "out"}, .environment = {KEY_ENV}});
    EXPECT_EQ(result.status, REFUSED);
    EXPECT_NE(result.err.find("larger than 2147483647 bytes"), std::string::npos) << result.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"huge"});
}

// Memory stays small whatever the input: a pipe beyond what is kept in memory goes through a
// temporary file, and the longest input the transform counts streams through in pieces.
TEST_F(ToolTest, LongInputsStreamThroughInLittleMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "no address-space limit can be set on a Windows process";
#else
    const long limit = ToolMemoryLimit();
    const std::string plain = Sample(40 << 20);
    const ToolResult piped =
        Run({.args = {"encrypt"}, .environment = {KEY_ENV}, .input = plain, .memoryLimit = limit});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == Crypt(KEY, plain));

    // Sparse: 2 GiB - 1 on paper, nothing on disk.
    Write("huge", "");
    fs::resize_file(folder_ / "huge", uintmax_t{INT32_MAX});
    const ToolResult huge =
        Run({.args = {"encrypt", "--allow-zero-bytes", "huge", "-o", "/dev/null"},
             .environment = {KEY_ENV},
             .memoryLimit = limit});
    EXPECT_EQ(huge.status, 0) << huge.err;
#endif
}

// Record by record, memory stays small too: output for a pipe is held in a temporary file
// beyond what memory holds, and so is a value longer than a record's memory.
TEST_F(ToolTest, ManyRecordsAndALongOneStreamThroughInLittleMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "no address-space limit can be set on a Windows process";
#else
    const long limit = ToolMemoryLimit();
    std::string column;
    std::string expected;
    for (size_t i = 0; column.size() < (40u << 20); ++i) {
        const std::string value = Sample(i % 61);
        column += HexOf(value) + "\n";
        expected += HexOf(Crypt(KEY, value)) + "\n";
    }
    const std::string longValue = Sample(20 << 20);
    column += HexOf(longValue) + "\n";
    expected += HexOf(Crypt(KEY, longValue)) + "\n";
    const ToolResult result = Run({.args = {"encrypt", "--lines", "--from-hex", "--hex"},
                                   .environment = {KEY_ENV},
                                   .input = column,
                                   .memoryLimit = limit});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == expected);
#endif
}

TEST_F(ToolTest, AFifoIsReadOnceItsWriterComes) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX";
#else
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const std::string plain = "late but welcome";
    std::thread writer([this, &plain] {
        // Opens only while a reader is there, so that a tool that left early cannot strand it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int attempt = 0; attempt < 500; ++attempt) {
            const int fd = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const ssize_t put = write(fd, plain.data(), plain.size());
                (void)put;
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const ToolResult result =
        Run({.args = {"encrypt", "fifo", "-o", "out"}, .environment = {KEY_ENV}});
    writer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Read("out") == Crypt(KEY, plain));
#endif
}

}  // namespace
}  // namespace process_test
