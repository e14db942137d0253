# 32-bit x86 Linux with the host compiler's multilib support (-m32).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
# GCC unless the preset names another compiler (the fuzzing preset builds with clang).
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Debian keeps the i386 packages (GoogleTest, Google Benchmark) beside the native ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Some kernels run no 32-bit programs at all (no IA-32 emulation). There the tests, the demo
# and the benchmarks run under qemu's user-mode emulator, which CMake and CTest put in front
# of every program they start. HOSTCRYPT_FORCE_QEMU=1 in the environment of the first
# configure takes that path on a machine that does run them, so that both kinds of machine
# can be tried on one (scripts/test.sh gives such a build directories of its own).
include(${CMAKE_CURRENT_LIST_DIR}/force-qemu.cmake)
if(NOT DEFINED HOSTCRYPT_X86_RUNS_NATIVELY)
    set(_probe_dir "${CMAKE_BINARY_DIR}/x86-probe")
    file(MAKE_DIRECTORY "${_probe_dir}")
    file(WRITE "${_probe_dir}/probe.c" "int main(void) { return 0; }\n")
    execute_process(COMMAND gcc -m32 probe.c -o probe WORKING_DIRECTORY "${_probe_dir}"
                    RESULT_VARIABLE _built OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${_probe_dir}/probe" RESULT_VARIABLE _ran OUTPUT_QUIET ERROR_QUIET)
    if(_built EQUAL 0 AND _ran EQUAL 0)
        set(HOSTCRYPT_X86_RUNS_NATIVELY ON CACHE BOOL "This machine runs 32-bit x86 programs")
    else()
        set(HOSTCRYPT_X86_RUNS_NATIVELY OFF CACHE BOOL "This machine runs 32-bit x86 programs")
    endif()
endif()
if(NOT HOSTCRYPT_X86_RUNS_NATIVELY OR HOSTCRYPT_FORCE_QEMU)
    find_program(HOSTCRYPT_QEMU_I386 qemu-i386 REQUIRED)
    # No leak detection under qemu: LeakSanitizer hangs there. It stays on (the sanitizer
    # preset asks for it) wherever the programs run natively. Set for qemu itself, not with
    # its -E: the sanitizer reads its options from /proc/self/environ, which is qemu's.
    # A full path: the tool's tests start the emulator without a search of PATH.
    # HOSTCRYPT_EMULATED tells the tests that they run emulated (see the reload stress test).
    find_program(HOSTCRYPT_ENV env REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${HOSTCRYPT_ENV};LSAN_OPTIONS=detect_leaks=0;HOSTCRYPT_EMULATED=qemu-i386;${HOSTCRYPT_QEMU_I386};-L;/")
endif()
