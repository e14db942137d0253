#!/usr/bin/env bash
# Tests the release archives that scripts/package.sh built: unpacks each into a fresh folder
# (the Python wheel into a fresh virtual environment) and runs what is inside. The tool
# round-trips a file and reads a known vector; the library exports DispatchAPI alone, imports
# only what the system ships, and is loaded from the unpacked folder by the reference host (the
# demo, from the build trees); the Python module stands alone and reads a known vector.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The reference hosts that load the unpacked libraries.
cmake --build --preset linux-x86 --target hostcrypt_demo >/dev/null
cmake --build --preset windows-x86 --target hostcrypt_demo >/dev/null

# The presets' trees, as scripts/package.sh finds them.
suffix=${HOSTCRYPT_BUILD_SUFFIX:-}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/native$suffix/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "test-release: $*" >&2
    exit 1
}

# unpack ARCHIVE: prints the folder it unpacked to, which must be the only thing inside.
unpack() {
    local archive=$1 name into
    name=$(basename "$archive")
    into="$work/$name.unpacked"
    [ -f "$archive" ] || fail "$archive is missing: run scripts/package.sh"
    mkdir "$into"
    (cd "$into" && cmake -E tar xf "$root/$archive")
    local top
    top=$(cd "$into" && ls -A)
    [ "$top" = "${name%.zip}" ] || [ "$top" = "${name%.tar.gz}" ] ||
        fail "$archive: expected one folder named after the archive, found: $top"
    echo "$into/$top"
}

# check_contents FOLDER GUIDE NAME...: exactly these files, the guide and LICENSE, their sums
# right, the documents the tree's. The Windows guide is the tree's with CRLF line ends.
check_contents() {
    local folder=$1 guide=$2
    shift 2
    local found wanted
    found=$(cd "$folder" && find . -mindepth 1 ! -type d -printf '%P
' | LC_ALL=C sort)
    wanted=$(printf '%s
' "$@" SHA256SUMS "$guide" LICENSE | LC_ALL=C sort)
    [ "$found" = "$wanted" ] || fail "$folder holds [$found], expected [$wanted]"
    (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$folder: SHA256SUMS does not match"
    [ "$(cd "$folder" && cut -c67- SHA256SUMS | LC_ALL=C sort)" = \
        "$(printf '%s\n' "$@" "$guide" LICENSE | LC_ALL=C sort)" ] ||
        fail "$folder: SHA256SUMS does not list every file"
    if [ "$guide" = README-windows.txt ]; then
        ! grep -q $'\r' README-windows.txt || fail "README-windows.txt in the tree holds a CR"
        sed 's/$/\r/' README-windows.txt | cmp -s - "$folder/$guide" ||
            fail "$folder: $guide is not the tree's with CRLF line ends"
    else
        cmp -s "$guide" "$folder/$guide" || fail "$folder: $guide is not the tree's"
    fi
    cmp -s LICENSE "$folder/LICENSE" || fail "$folder: LICENSE is not the tree's"
}

# round_trip FOLDER COMMAND...: the tool (COMMAND, run in FOLDER) encrypts a file and decrypts
# it back, and decrypts the README's example to its text.
round_trip() {
    local folder=$1
    shift
    (
        cd "$folder"
        # Text, and every byte value but zero.
        { printf 'Grüße, world\n'; for i in $(seq 1 255); do printf "\\$(printf %03o "$i")"; done; } > sample.bin
        HOSTCRYPT_KEY='harvest moon' "$@" encrypt sample.bin -o sample.enc ||
            fail "$folder: encrypt failed"
        ! cmp -s sample.bin sample.enc || fail "$folder: encrypt left the data as it was"
        HOSTCRYPT_KEY='harvest moon' "$@" decrypt sample.enc -o sample.out ||
            fail "$folder: decrypt failed"
        cmp -s sample.bin sample.out || fail "$folder: the file did not come back"
        local text
        text=$(echo 210f0ae2feb5c7e6d4cac7d9 | HOSTCRYPT_KEY=secret "$@" decrypt --from-hex) ||
            fail "$folder: decrypt --from-hex failed"
        [ "$text" = "Hello, world" ] || fail "$folder: the README's example gave '$text'"
        rm sample.bin sample.enc sample.out
    )
}

echo "== release archives =="
linux=$(unpack "build/release/hostcrypt-$version-linux.tar.gz")
check_contents "$linux" README.md hostcrypt libhostcrypt.so sqlite/hostcrypt.so sqlite/README.md
# elf_kind FILE: "CLASS MACHINE" as readelf names them.
elf_kind() {
    readelf -h "$1" | sed -n 's/^ *\(Class\|Machine\): *//p' | paste -sd' '
}
[[ "$(elf_kind "$linux/hostcrypt")" == "ELF64 "* ]] ||
    fail "the Linux tool is not a 64-bit program: $(elf_kind "$linux/hostcrypt")"
[ "$(elf_kind "$linux/libhostcrypt.so")" = "ELF32 Intel 80386" ] ||
    fail "libhostcrypt.so is not 32-bit x86: $(elf_kind "$linux/libhostcrypt.so")"
[ "$(nm -D --defined-only "$linux/libhostcrypt.so" | awk '{print $3}')" = DispatchAPI ] ||
    fail "libhostcrypt.so exports more or less than DispatchAPI"
round_trip "$linux" ./hostcrypt
# The SQLite extension: the system's sqlite3 and Python load it from the folder.
[[ "$(elf_kind "$linux/sqlite/hostcrypt.so")" == "ELF64 "* ]] ||
    fail "the SQLite extension is not a 64-bit library: $(elf_kind "$linux/sqlite/hostcrypt.so")"
[ "$(nm -D --defined-only "$linux/sqlite/hostcrypt.so" | awk '{print $3}')" = sqlite3_hostcrypt_init ] ||
    fail "sqlite/hostcrypt.so exports more or less than sqlite3_hostcrypt_init"
known="SELECT hex(hostcrypt_decrypt(x'210f0ae2feb5c7e6d4cac7d9', 'secret'))"
[ "$(cd "$linux/sqlite" && sqlite3 :memory: -cmd '.load ./hostcrypt' "$known")" = 48656C6C6F2C20776F726C64 ] ||
    fail "sqlite3 could not use sqlite/hostcrypt.so"
[ "$(cd "$linux/sqlite" && /usr/bin/python3 -c "
import sqlite3
db = sqlite3.connect(':memory:')
db.enable_load_extension(True)
db.load_extension('./hostcrypt')
print(db.execute(\"$known\").fetchone()[0])")" = 48656C6C6F2C20776F726C64 ] ||
    fail "Python's sqlite3 could not use sqlite/hostcrypt.so"
scripts/run-x86.sh "build/linux-x86$suffix" "$(cat "build/linux-x86$suffix/hostcrypt_demo.path")" \
    "$linux/libhostcrypt.so" >/dev/null ||
    fail "the reference host could not use $linux/libhostcrypt.so"
echo "hostcrypt-$version-linux.tar.gz: ok"

deb="build/release/hostcrypt_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "$deb is missing: run scripts/package.sh"
[ "$(dpkg-deb -f "$deb" Package Version | paste -sd' ')" = "Package: hostcrypt Version: $version" ] ||
    fail "$deb: not hostcrypt $version"
debian="$work/deb"
dpkg-deb -x "$deb" "$debian"
found=$(cd "$debian" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$found" = "$(printf 'usr/bin/hostcrypt\nusr/share/doc/hostcrypt/copyright')" ] ||
    fail "$deb holds [$found]"
cmp -s LICENSE "$debian/usr/share/doc/hostcrypt/copyright" || fail "$deb: the copyright file is not LICENSE"
round_trip "$debian" ./usr/bin/hostcrypt
echo "$(basename "$deb"): ok"

# The C API's two packages: the shared library alone, then its development files, which a C
# program builds against through pkg-config and runs against the library.
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib_deb="build/release/libhostcrypt1_${version}_$arch.deb"
dev_deb="build/release/libhostcrypt-dev_${version}_$arch.deb"
for package in "$lib_deb" "$dev_deb"; do
    [ -f "$package" ] || fail "$package is missing: run scripts/package.sh"
done
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort; }
[ "$(deb_files "$lib_deb")" = "$(printf '%s\n' "usr/lib/$multiarch/libhostcrypt.so.1" \
    "usr/lib/$multiarch/libhostcrypt.so.$version" usr/share/doc/libhostcrypt1/copyright |
    LC_ALL=C sort)" ] || fail "$lib_deb holds [$(deb_files "$lib_deb")]"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar xO ./shlibs | grep -qx "libhostcrypt 1 libhostcrypt1 (>= $version)" ||
    fail "$lib_deb: no shlibs entry for libhostcrypt.so.1"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libhostcrypt1 (= $version)" ] ||
    fail "$dev_deb does not depend on libhostcrypt1 $version"
for wanted in usr/include/hostcrypt.h "usr/lib/$multiarch/libhostcrypt.a" \
    "usr/lib/$multiarch/libhostcrypt.so" "usr/lib/$multiarch/pkgconfig/hostcrypt.pc" \
    "usr/lib/$multiarch/cmake/hostcrypt/hostcrypt-config.cmake"; do
    deb_files "$dev_deb" | grep -qx "$wanted" || fail "$dev_deb lacks $wanted"
done
api="$work/api"
dpkg-deb -x "$lib_deb" "$api"
dpkg-deb -x "$dev_deb" "$api"
PKG_CONFIG_PATH="$api/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs hostcrypt >"$work/flags" ||
    fail "pkg-config does not find the packaged hostcrypt.pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror tests/api/c_consumer.c $(cat "$work/flags") -o "$work/c_consumer" ||
    fail "a C program does not build against $dev_deb"
LD_LIBRARY_PATH="$api/usr/lib/$multiarch" "$work/c_consumer" >/dev/null ||
    fail "a C program built against $dev_deb gives wrong bytes"
echo "$(basename "$lib_deb"), $(basename "$dev_deb"): ok"

# The Python wheel, installed into a fresh virtual environment that sees nothing else: the module
# stands alone (the C API linked in), exports its entry point alone, and reads the README's
# example.
wheels=(build/release/hostcrypt-"$version"-cp311-cp311-*.whl)
wheel=${wheels[0]}
[ -f "$wheel" ] || fail "the Python wheel for $version is missing: run scripts/package.sh"
found=$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(sorted(
    n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.startswith("hostcrypt-"))))' "$wheel")
[ "$found" = "$(printf 'hostcrypt/__init__.py\nhostcrypt/_hostcrypt.cpython-311-%s-linux-gnu.so\nhostcrypt/_hostcrypt.pyi\nhostcrypt/py.typed' "$(uname -m)")" ] ||
    fail "$wheel holds [$found]"
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index "$wheel" || fail "$wheel does not install"
module=$(echo "$work"/venv/lib/python3*/site-packages/hostcrypt/_hostcrypt*.so)
! readelf -d "$module" | grep NEEDED | grep -q hostcrypt ||
    fail "the Python module needs a hostcrypt library: $(readelf -d "$module" | grep NEEDED)"
[ "$(nm -D --defined-only "$module" | awk '{print $3}')" = PyInit__hostcrypt ] ||
    fail "the Python module exports more or less than PyInit__hostcrypt"
(cd "$work" && "$work/venv/bin/python" -c '
import sys, hostcrypt
assert hostcrypt.__version__ == sys.argv[1], hostcrypt.__version__
text = hostcrypt.decrypt(bytes.fromhex("210f0ae2feb5c7e6d4cac7d9"), "secret")
assert text == b"Hello, world", text
' "$version") || fail "the Python module from $wheel does not work"
echo "$(basename "$wheel"): ok"

pg_deb="build/release/postgresql-15-hostcrypt_${version}_$(dpkg --print-architecture).deb"
[ -f "$pg_deb" ] || fail "$pg_deb is missing: run scripts/package.sh"
[ "$(dpkg-deb -f "$pg_deb" Package Version | paste -sd' ')" = \
    "Package: postgresql-15-hostcrypt Version: $version" ] || fail "$pg_deb: not postgresql-15-hostcrypt $version"
pg_tree="$work/pg-deb"
dpkg-deb -x "$pg_deb" "$pg_tree"
found=$(cd "$pg_tree" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$found" = "$(printf '%s\n' usr/lib/postgresql/15/lib/hostcrypt.so \
    usr/share/doc/postgresql-15-hostcrypt/README.md usr/share/doc/postgresql-15-hostcrypt/copyright \
    usr/share/postgresql/15/extension/hostcrypt--1.0.sql \
    usr/share/postgresql/15/extension/hostcrypt.control)" ] || fail "$pg_deb holds [$found]"
cmp -s LICENSE "$pg_tree/usr/share/doc/postgresql-15-hostcrypt/copyright" ||
    fail "$pg_deb: the copyright file is not LICENSE"
# Installed as the package lays it out, on a throwaway server.
[ "$(bindings/postgresql/with-server.sh --stage "$pg_tree" -- psql -X -q -A -t -v ON_ERROR_STOP=1 \
    -c 'CREATE EXTENSION hostcrypt' \
    -c "SELECT convert_from(hostcrypt_decrypt('\\x210f0ae2feb5c7e6d4cac7d9'::bytea, 'secret'), 'WIN1252')")" = \
    "Hello, world" ] || fail "$pg_deb: the extension did not decrypt the README's example"
echo "$(basename "$pg_deb"): ok"

windows=$(unpack "build/release/hostcrypt-$version-win32.zip")
check_contents "$windows" README-windows.txt hostcrypt.dll hostcrypt.exe
check_pe() {
    cmake -DOBJDUMP=i686-w64-mingw32-objdump -DFILE="$windows/$1" -DCHECK_IMPORTS=ON "${@:2}" \
        -P cmake/check-pe.cmake >/dev/null || fail "$1: export or import check failed"
}
check_pe hostcrypt.dll -DEXPORTS=@DispatchAPI@4
check_pe hostcrypt.exe
wine_run=("$root/scripts/wine-run.sh" --prefix "$root/build/windows-x86$suffix/wine")
round_trip "$windows" "${wine_run[@]}" "$windows/hostcrypt.exe"
# The path is given whole, so the DLL beside the build's demo plays no part.
"${wine_run[@]}" "$(cat "build/windows-x86$suffix/hostcrypt_demo.path")" "$windows/hostcrypt.dll" >/dev/null ||
    fail "the reference host could not use $windows/hostcrypt.dll"
echo "hostcrypt-$version-win32.zip: ok"
