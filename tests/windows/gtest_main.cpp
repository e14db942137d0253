// The test programs' main on Windows (GTest::gtest_main in the windows-x86 build).
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

// GoogleTest hands every failure to OutputDebugString as well, which raises an exception for
// a debugger to see. A debugger sees it before this handler; without one the exception is
// dropped here instead of being unwound. Wine's unwinding of it crashes under qemu's
// emulation, which would turn one failed assertion into a crash of the whole program.
LONG CALLBACK DropDebugOutput(EXCEPTION_POINTERS* exception) {
    constexpr DWORD DEBUG_PRINT_EXCEPTION = 0x40010006;  // DBG_PRINTEXCEPTION_C
    return exception->ExceptionRecord->ExceptionCode == DEBUG_PRINT_EXCEPTION
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main(int argc, char** argv) {
    // The C runtime writes "\r\n" for "\n" on a text-mode stream; CMake reads the test list
    // back (gtest_discover_tests) as plain lines, and a "\r" would end every test name.
    _setmode(_fileno(stdout), _O_BINARY);
    AddVectoredExceptionHandler(1, DropDebugOutput);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
