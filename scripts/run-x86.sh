#!/usr/bin/env bash
# Runs a 32-bit Linux program of a build: directly, or under qemu's user-mode emulator where the
# kernel runs no 32-bit program or the build was configured with HOSTCRYPT_FORCE_QEMU=1.
# Usage: scripts/run-x86.sh BUILD_DIR PROGRAM [ARGUMENTS...]
set -euo pipefail
build=$1
shift
if grep -Eq '^HOSTCRYPT_X86_RUNS_NATIVELY:BOOL=OFF$|^HOSTCRYPT_FORCE_QEMU:BOOL=ON$' \
    "$build/CMakeCache.txt"; then
    exec qemu-i386 -L / "$@"
fi
exec "$@"
