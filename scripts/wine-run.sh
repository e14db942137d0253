#!/usr/bin/env bash
# Runs a 32-bit Windows console program under Wine, quietly, in a prefix of its own, and exits
# with the program's exit code. CMake's windows-x86 toolchain puts it in front of every Windows
# program that ctest or gtest_discover_tests starts.
#
# Usage: scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
#   DIR defaults to $WINEPREFIX, else build/windows-x86/wine under the source tree.
#        scripts/wine-run.sh --emulated
#   succeeds when Wine has to run under qemu here (see below).
#
# Where the kernel runs 32-bit x86 programs, this is plain `wine`. Where it does not (no IA-32
# emulation), the 32-bit Wine loader and wineserver run under qemu's user-mode emulator, with a
# small preloaded library (wine-qemu-shim.c) that mends where the two disagree. That prefix is
# set up by hand instead of by wineboot, which would need Wine to start new processes (an
# exec of a 32-bit program, which such a kernel refuses): it holds the builtin libraries and
# nothing else, enough for console programs that use KERNEL32 and msvcrt. A program there
# must not start a second thread: qemu keeps one descriptor table for all threads of a process,
# so Wine's threads lose track of their own thread-local data (see the windows-x86-qemu test
# preset).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_loader=/usr/lib/wine/wine
wine_server=/usr/lib/wine/wineserver32
builtin_dir=/usr/lib/i386-linux-gnu/wine/i386-windows

if [ "${1:-}" = "--emulated" ]; then
    ! "$wine_server" --version >/dev/null 2>&1
    exit
fi
prefix=${WINEPREFIX:-$here/../build/windows-x86/wine}
if [ "${1:-}" = "--prefix" ]; then
    prefix=$2
    shift 2
fi
[ $# -ge 1 ] || {
    echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
}

for needed in "$wine_loader" "$wine_server" "$builtin_dir/kernel32.dll"; do
    [ -e "$needed" ] || {
        echo "wine-run.sh: $needed is missing; run scripts/setup.sh windows" >&2
        exit 2
    }
done

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: console programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if "$wine_server" --version >/dev/null 2>&1; then
    exec wine "$@"
fi

qemu=$(command -v qemu-i386) || {
    echo "wine-run.sh: this kernel runs no 32-bit programs and qemu-i386 is missing;" \
        "run scripts/setup.sh windows" >&2
    exit 2
}

# Set up the prefix and the shim once; ctest may start several programs at the same time.
shim_source=$here/wine-qemu-shim.c
shim=$prefix/qemu-shim.so
exec 9>"$prefix/.setup.lock"
flock 9
if [ ! -f "$shim" ] || [ "$shim_source" -nt "$shim" ]; then
    gcc -m32 -O2 -fno-stack-protector -shared -fPIC -o "$shim.tmp" "$shim_source" -ldl
    mv -f "$shim.tmp" "$shim"
fi
system32=$prefix/drive_c/windows/system32
if [ ! -f "$system32/.builtin-links" ]; then
    mkdir -p "$system32"
    ln -sf "$builtin_dir"/* "$system32"/
    touch "$system32/.builtin-links"
fi
# One program at a time per prefix. Every program here is a prefix's first process to Wine
# (the prefix never gets wineboot's registry), so each one tries to start wineboot, which
# fails at once; but one that starts while another is trying waits five minutes for wineboot's
# event before it goes on.
exec 8>"$prefix/.run.lock"
flock -u 9
exec 9>&-
flock 8
# The server daemonizes once it listens, so the program below finds it; a second start while
# one runs for this prefix exits at once. It stays a few seconds after its last program, so
# that a run of tests shares one server. It must not keep the lock.
start_server() {
    "$qemu" -L / "$wine_server" -p10 </dev/null >/dev/null 2>&1 8>&- || true
}

# -R: a 4 GiB guest address space less its last 64 KiB, so that qemu's top-down placement
# stays on Wine's 64 KiB granularity. WINELOADERNOEXEC: no re-exec through wine-preloader,
# which Debian does not ship and which qemu could not start.
run_program() {
    WINELOADERNOEXEC=1 "$qemu" -R 0xffff0000 -E LD_PRELOAD="$shim" -L / "$wine_loader" "$@"
}

# A server found running at the start may be one that is just leaving; the loader then tries
# to start its own without qemu, which fails before the program runs, with status 126. No
# program of ours exits with 126, so then start a server again and run the program once more.
start_server
status=0
run_program "$@" || status=$?
if [ "$status" -eq 126 ]; then
    sleep 1
    start_server
    status=0
    run_program "$@" || status=$?
fi
exit "$status"
