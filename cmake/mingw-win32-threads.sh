#!/bin/sh
# Compiler and linker launcher for the libraries of the windows-x86 build: runs the
# win32-thread-model MinGW-w64 compiler in place of the POSIX-thread-model one that builds the
# test programs. A library linked with the POSIX model's runtime carries a static winpthread,
# which takes a TLS index when it is loaded and never gives it back: every load and unload of
# the DLL would cost the host process one index.
# Usage (by CMake): mingw-win32-threads.sh /usr/bin/i686-w64-mingw32-g++-posix ARGUMENTS...
compiler=$1
shift
exec "${compiler%-posix}-win32" "$@"
