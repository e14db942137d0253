#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every preset, runs every test.
#
# HOSTCRYPT_FORCE_QEMU=1 runs the 32-bit programs (Linux and, through Wine, Windows) under
# qemu's user-mode emulator even where the kernel runs them natively, as on a kernel without
# IA-32 emulation. Those builds go to build/<preset>-qemu, beside the native ones.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${HOSTCRYPT_FORCE_QEMU:-0}" = 1 ]; then
    export HOSTCRYPT_FORCE_QEMU=1 HOSTCRYPT_BUILD_SUFFIX=-qemu
else
    export HOSTCRYPT_FORCE_QEMU=0 HOSTCRYPT_BUILD_SUFFIX=
fi

scripts/setup.sh linux asan native windows python postgresql sqlite

run_preset() {
    echo "== $1 =="
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1"
}

run_preset linux-x86
run_preset linux-x86-asan
run_preset native
# The Python module, installed into a fresh virtual environment, and its tests; they exchange
# data with the native build's tool.
HOSTCRYPT_TOOL=$(pwd)/build/native$HOSTCRYPT_BUILD_SUFFIX/bin/hostcrypt scripts/test-python.sh
# The PostgreSQL extension, on throwaway servers (the SQLite extension's tests are the native
# preset's).
echo "== postgresql =="
bindings/postgresql/test.sh
# The DLL and the same suite as Windows programs, under Wine (see scripts/wine-run.sh).
run_preset windows-x86

# The release archives, unpacked and run.
scripts/package.sh >/dev/null
scripts/test-release.sh
