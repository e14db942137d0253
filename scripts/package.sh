#!/usr/bin/env bash
# Builds the release archives into build/release:
#   hostcrypt-VERSION-win32.zip     hostcrypt.dll, hostcrypt.exe (windows-x86 preset) and
#                                   README-windows.txt, with CRLF line ends
#   hostcrypt-VERSION-linux.tar.gz  the 64-bit tool and sqlite/hostcrypt.so, the SQLite
#                                   extension (native preset), the 32-bit libhostcrypt.so
#                                   (linux-x86 preset) and README.md
# each with LICENSE and SHA256SUMS; four .debs: hostcrypt (the tool), libhostcrypt1 and
# libhostcrypt-dev (the C API), postgresql-15-hostcrypt (the PostgreSQL extension,
# scripts/package-sql.sh); and the Python module's wheel (scripts/package-python.sh).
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

wheel=$(scripts/package-python.sh)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/native$suffix/CMakeCache.txt")
postgresql_deb=$(scripts/package-sql.sh | tail -n 1)
echo "build/release/hostcrypt-$version-win32.zip"
echo "build/release/hostcrypt-$version-linux.tar.gz"
for package in hostcrypt libhostcrypt1 libhostcrypt-dev; do
    echo "build/release/${package}_${version}_$(dpkg --print-architecture).deb"
done
echo "$wheel"
echo "$postgresql_deb"
