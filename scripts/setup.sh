#!/usr/bin/env bash
# Installs what hostcrypt's builds need on Debian 12 and does nothing when it is all there.
# Usage: scripts/setup.sh [linux] [asan] [windows] [native] [python] [postgresql] [sqlite]
#        (default: linux)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(linux)

packages=(cmake make g++)
needs_i386=no
for group in "${groups[@]}"; do
    case "$group" in
    linux)
        needs_i386=yes
        packages+=(g++-multilib libgtest-dev:i386 libbenchmark-dev:i386)
        ;;
    asan)
        needs_i386=yes
        packages+=(g++-multilib libgtest-dev:i386 lib32asan8 lib32ubsan1)
        ;;
    windows)
        needs_i386=yes
        # googletest: its sources, built for Windows. gcc-multilib: a 32-bit helper that lets
        # Wine run under qemu where the kernel runs no 32-bit program (scripts/wine-run.sh).
        # python3: drives hostcrypt.exe at a console on a pseudo-terminal (tests/tool/cli).
        packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 googletest
            gcc-multilib python3)
        ;;
    native)
        # dpkg-dev: the .deb's dependencies (scripts/package.sh)
        packages+=(dpkg-dev "libgtest-dev:$(dpkg --print-architecture)" "libbenchmark-dev:$(dpkg --print-architecture)")
        ;;
    python)
        # The Python module (bindings/python): its build with Debian's setuptools, the virtual
        # environments it is installed and tested in, its wheel (python3-pip), and what its
        # tests and examples use. python3-wheel-whl lets pip's isolated build find wheel offline.
        packages+=(python3-dev python3-venv python3-setuptools python3-wheel python3-wheel-whl
            python3-pip python3-pytest python3-hypothesis python3-numpy python3-pandas)
        ;;
    postgresql)
        # The server and its client run the extension's tests; the server's development files
        # give PGXS and pg_regress; psycopg (3) passes a key as a bind parameter in them;
        # dpkg-dev builds the extension's .deb (scripts/package-sql.sh).
        packages+=(postgresql-15 postgresql-client-15 postgresql-server-dev-15 python3-psycopg
            dpkg-dev)
        ;;
    sqlite)
        # The shell and Debian's own Python, whose sqlite3 module loads extensions, run the
        # extension's tests; the headers build it.
        packages+=(sqlite3 libsqlite3-dev python3)
        ;;
    *)
        echo "setup.sh: unknown group '$group' (linux, asan, windows, native, python, postgresql, sqlite)" >&2
        exit 2
        ;;
    esac
done

# A kernel without IA-32 emulation runs no 32-bit program; qemu's user-mode emulator does.
# HOSTCRYPT_FORCE_QEMU=1 takes that path here too (scripts/test.sh).
if [ "$needs_i386" = yes ] && [ "${HOSTCRYPT_FORCE_QEMU:-0}" = 1 ]; then
    packages+=(qemu-user)
elif [ "$needs_i386" = yes ]; then
    probe_dir=$(mktemp -d)
    trap 'rm -rf "$probe_dir"' EXIT
    if ! command -v gcc >/dev/null || ! { echo 'int main(void){return 0;}' >"$probe_dir/p.c" &&
        gcc -m32 "$probe_dir/p.c" -o "$probe_dir/p" 2>/dev/null && "$probe_dir/p" 2>/dev/null; }; then
        packages+=(qemu-user)
    fi
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "setup.sh: installing ${missing[*]}" >&2
if [ "$needs_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
