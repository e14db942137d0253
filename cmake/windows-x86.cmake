# 32-bit x86 Windows with MinGW-w64 (Debian: g++-mingw-w64-i686), producing hostcrypt.dll and
# the reference host and tests as Windows programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The POSIX thread model: its libstdc++ has std::thread, which the tests use. Everything the
# compiler brings (libgcc, libstdc++, winpthread) is linked in statically, so the DLL and the
# programs need nothing beyond what Windows itself ships.
set(HOSTCRYPT_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HOSTCRYPT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HOSTCRYPT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${HOSTCRYPT_MINGW}-windres)
set(CMAKE_OBJDUMP ${HOSTCRYPT_MINGW}-objdump)
set(_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static_runtime}")

set(CMAKE_FIND_ROOT_PATH /usr/${HOSTCRYPT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start every Windows program through Wine, in a prefix that
# belongs to this build. HOSTCRYPT_FORCE_QEMU=1 in the environment of the first configure runs
# Wine under qemu even where the kernel runs 32-bit programs; the build keeps that choice.
include(${CMAKE_CURRENT_LIST_DIR}/force-qemu.cmake)
if(HOSTCRYPT_FORCE_QEMU)
    set(_force_qemu 1)
else()
    set(_force_qemu 0)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    "env;HOSTCRYPT_FORCE_QEMU=${_force_qemu};${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine")
