#!/usr/bin/env bash
# Tests the release archives that scripts/package.sh built: unpacks each into a fresh folder
# and runs what is inside. The tool round-trips a file and reads a known vector; the library
# exports DispatchAPI alone, imports only what the system ships, and is loaded from the
# unpacked folder by the reference host (the demo, from the build trees).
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

# check_contents FOLDER NAME...: exactly these files, their sums right, the documents the tree's.
check_contents() {
    local folder=$1
    shift
    local found wanted
    found=$(cd "$folder" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
    wanted=$(printf '%s\n' "$@" SHA256SUMS README.md LICENSE | LC_ALL=C sort)
    [ "$found" = "$wanted" ] || fail "$folder holds [$found], expected [$wanted]"
    (cd "$folder" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$folder: SHA256SUMS does not match"
    [ "$(cd "$folder" && cut -c67- SHA256SUMS | LC_ALL=C sort)" = \
        "$(printf '%s\n' "$@" README.md LICENSE | LC_ALL=C sort)" ] ||
        fail "$folder: SHA256SUMS does not list every file"
    cmp -s README.md "$folder/README.md" || fail "$folder: README.md is not the tree's"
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
check_contents "$linux" hostcrypt libhostcrypt.so sqlite/hostcrypt.so sqlite/README.md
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
check_contents "$windows" hostcrypt.dll hostcrypt.exe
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
