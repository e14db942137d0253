#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every preset, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux asan native windows

run_preset() {
    echo "== $1 =="
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "${2:-$1}"
}

run_preset linux-x86
run_preset linux-x86-asan
run_preset native
# The DLL and the same suite as Windows programs, under Wine; where Wine runs under qemu, the
# tests that start a second thread cannot run (see scripts/wine-run.sh).
if scripts/wine-run.sh --emulated; then
    run_preset windows-x86 windows-x86-qemu
else
    run_preset windows-x86
fi

# The release archives, unpacked and run.
scripts/package.sh >/dev/null
scripts/test-release.sh
