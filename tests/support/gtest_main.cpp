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

// GoogleTest's own printer, except that a failure or a skip is printed here without going to
// OutputDebugString as well: under qemu the exception that OutputDebugString raises is enough,
// even when dropped, to crash the program later on (a skipped test then fails at exit).
class PrinterWithoutDebugOutput : public testing::TestEventListener {
  public:
    explicit PrinterWithoutDebugOutput(testing::TestEventListener* wrapped) : printer(wrapped) {}
    ~PrinterWithoutDebugOutput() override { delete printer; }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (result.type() == testing::TestPartResult::kSuccess) return;
        const char* file = result.file_name() != nullptr ? result.file_name() : "unknown file";
        std::printf("%s:%d: %s\n%s\n", file, result.line_number(),
                    result.skipped() ? "Skipped" : "Failure", result.message());
        std::fflush(stdout);
    }

    void OnTestProgramStart(const testing::UnitTest& test) override {
        printer->OnTestProgramStart(test);
    }
    void OnTestIterationStart(const testing::UnitTest& test, int iteration) override {
        printer->OnTestIterationStart(test, iteration);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& test) override {
        printer->OnEnvironmentsSetUpStart(test);
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& test) override {
        printer->OnEnvironmentsSetUpEnd(test);
    }
    void OnTestSuiteStart(const testing::TestSuite& suite) override {
        printer->OnTestSuiteStart(suite);
    }
    void OnTestCaseStart(const testing::TestCase& suite) override {
        printer->OnTestCaseStart(suite);
    }
    void OnTestStart(const testing::TestInfo& info) override { printer->OnTestStart(info); }
    void OnTestDisabled(const testing::TestInfo& info) override { printer->OnTestDisabled(info); }
    void OnTestEnd(const testing::TestInfo& info) override { printer->OnTestEnd(info); }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override {
        printer->OnTestSuiteEnd(suite);
    }
    void OnTestCaseEnd(const testing::TestCase& suite) override { printer->OnTestCaseEnd(suite); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& test) override {
        printer->OnEnvironmentsTearDownStart(test);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& test) override {
        printer->OnEnvironmentsTearDownEnd(test);
    }
    void OnTestIterationEnd(const testing::UnitTest& test, int iteration) override {
        printer->OnTestIterationEnd(test, iteration);
    }
    void OnTestProgramEnd(const testing::UnitTest& test) override {
        printer->OnTestProgramEnd(test);
    }

  private:
    testing::TestEventListener* printer;
};

// Printed last, once every test has passed and no copy of the library is loaded any more.
// Wine sometimes crashes inside its own process exit after that (in ntdll, with our DLL long
// unmapped); scripts/wine-run.sh lets this line, when it is the program's last, decide.
constexpr const char* END_OF_TESTS_LINE =
    "[ END      ] all tests passed; no hostcrypt library loaded";

bool NoLibraryLoaded() {
    return GetModuleHandleA("hostcrypt.dll") == nullptr &&
           GetModuleHandleA("hostcrypt_probe.dll") == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The C runtime writes "\r\n" for "\n" on a text-mode stream; CMake reads the test list
    // back (gtest_discover_tests) as plain lines, and a "\r" would end every test name.
    _setmode(_fileno(stdout), _O_BINARY);
    AddVectoredExceptionHandler(1, DropDebugOutput);
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    if (testing::TestEventListener* printer = listeners.default_result_printer()) {
        listeners.Append(new PrinterWithoutDebugOutput(listeners.Release(printer)));
    }
    const int result = RUN_ALL_TESTS();
    if (result == 0 && !GTEST_FLAG_GET(list_tests) && NoLibraryLoaded()) {
        std::printf("%s\n", END_OF_TESTS_LINE);
        std::fflush(stdout);
    }
    return result;
}
