#!/usr/bin/env bash
# Builds the release archives into build/release:
#   hostcrypt-VERSION-win32.zip     hostcrypt.dll, hostcrypt.exe (windows-x86 preset)
#   hostcrypt-VERSION-linux.tar.gz  the 64-bit tool and sqlite/hostcrypt.so, the SQLite
#                                   extension (native preset), the 32-bit libhostcrypt.so
#                                   (linux-x86 preset)
# each with README.md, LICENSE and SHA256SUMS, and hostcrypt_VERSION_ARCH.deb, the tool alone,
# and postgresql-15-hostcrypt_VERSION_ARCH.deb, the PostgreSQL extension (scripts/package-sql.sh).
# Installs what is missing and rebuilds only what changed. Prints the archives' paths, one a
# line, last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux native windows sqlite >&2

for preset in linux-x86 native windows-x86; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target hostcrypt_release >&2
done
# The presets' trees: build/<preset>, or build/<preset>-qemu where scripts/test.sh forces the
# emulator (HOSTCRYPT_BUILD_SUFFIX).
suffix=${HOSTCRYPT_BUILD_SUFFIX:-}
for tree in native windows-x86; do
    (cd "build/$tree$suffix" && cpack --config CPackConfig.cmake >&2)
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/native$suffix/CMakeCache.txt")
postgresql_deb=$(scripts/package-sql.sh | tail -n 1)
echo "build/release/hostcrypt-$version-win32.zip"
echo "build/release/hostcrypt-$version-linux.tar.gz"
echo "build/release/hostcrypt_${version}_$(dpkg --print-architecture).deb"
echo "$postgresql_deb"
