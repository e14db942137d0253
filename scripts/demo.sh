#!/usr/bin/env bash
# The demo: installs what is missing, builds the library and the reference host, and lets the
# host call ENCRYPT and DECRYPT on sample data.
#
# HOSTCRYPT_FORCE_QEMU=1 runs it under qemu's user-mode emulator, from build/linux-x86-qemu, as
# scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${HOSTCRYPT_FORCE_QEMU:-0}" = 1 ]; then
    export HOSTCRYPT_FORCE_QEMU=1 HOSTCRYPT_BUILD_SUFFIX=-qemu
else
    export HOSTCRYPT_FORCE_QEMU=0 HOSTCRYPT_BUILD_SUFFIX=
fi
build=build/linux-x86$HOSTCRYPT_BUILD_SUFFIX

scripts/setup.sh linux
cmake --preset linux-x86 >/dev/null
cmake --build --preset linux-x86 --target hostcrypt_demo >/dev/null

# The build writes where it put the program; an old build's copy elsewhere plays no part.
demo=$(cat "$build/hostcrypt_demo.path")
exec scripts/run-x86.sh "$build" "$demo" "$@"
