#!/usr/bin/env bash
# The demo: installs what is missing, builds the library and the reference host, and lets the
# host call ENCRYPT and DECRYPT on sample data.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux
cmake --preset linux-x86 >/dev/null
cmake --build --preset linux-x86 --target hostcrypt_demo >/dev/null

# On a kernel that runs no 32-bit programs, the build found qemu's user-mode emulator.
runner=()
if grep -q '^HOSTCRYPT_X86_RUNS_NATIVELY:BOOL=OFF' build/linux-x86/CMakeCache.txt; then
    runner=(qemu-i386 -L /)
fi
exec "${runner[@]}" build/linux-x86/hostcrypt_demo "$@"
