#!/usr/bin/env bash
# Builds the Python module's wheel into build/release, hostcrypt-VERSION-cp311-cp311-PLATFORM.whl,
# from this tree with Debian's setuptools and no package index. The module carries the C API
# linked in: the wheel needs no hostcrypt library. Prints the wheel's path, last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh python >&2

version=$(sed -n 's/^#define HOSTCRYPT_VERSION "\(.*\)"$/\1/p' api/hostcrypt.h)
mkdir -p build/release
rm -f build/release/hostcrypt-"$version"-*.whl
/usr/bin/python3 -m pip wheel --no-build-isolation --no-index --no-deps \
    --wheel-dir build/release ./bindings/python >&2
wheels=(build/release/hostcrypt-"$version"-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] ||
    { echo "package-python.sh: expected one wheel, found: ${wheels[*]}" >&2; exit 1; }
echo "${wheels[0]}"
