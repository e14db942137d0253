#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every preset, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux native

run_preset() {
    echo "== $1 =="
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1"
}

run_preset linux-x86
run_preset native
