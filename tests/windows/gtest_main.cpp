// The test programs' main on Windows. The C runtime writes "\r\n" for "\n" on a text-mode
// stream; CMake reads the test list back (gtest_discover_tests) as plain lines, and a "\r"
// would end up in every test name. So the output stream is binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
