#!/usr/bin/env bash
# Runs a 32-bit Windows console program under Wine, quietly, in a prefix of its own, and exits
# with the program's exit code. CMake's windows-x86 toolchain puts it in front of every Windows
# program that ctest or gtest_discover_tests starts.
#
# Usage: scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
#        scripts/wine-run.sh [--prefix DIR] --start-server | --stop-server
#        scripts/wine-run.sh --emulated
#   DIR defaults to $WINEPREFIX, else build/windows-x86/wine under the source tree.
#   --start-server prepares the prefix and starts one server for it that stays until
#   --stop-server; ctest runs the two around the Windows tests (tests/wine_server.cmake).
#   --emulated succeeds when Wine runs under qemu here (see below).
#
# Why one server: Wine's server leaves as soon as its last program ends, and a program that
# connects while it is leaving is reset ("recvmsg: Connection reset by peer"). ctest starts a
# new program for every test, so a server per program makes a random test fail now and then.
# With the server started first, every program finds the same one. Without it (a program run
# by hand, or gtest_discover_tests during the build), each program gets a server of its own,
# one program at a time, and the server is stopped before the next one starts.
#
# Where the kernel runs 32-bit x86 programs, this is plain `wine`. Where it does not (no IA-32
# emulation), or where HOSTCRYPT_FORCE_QEMU=1 asks for it, the 32-bit Wine loader and
# wineserver run under qemu's user-mode emulator, with a small preloaded library
# (wine-qemu-shim.c) that mends where the two disagree. That prefix is set up by hand instead
# of by wineboot, which would need Wine to start new processes (an exec of a 32-bit program,
# which such a kernel refuses, and which the shim refuses too when the emulated path is forced):
# it holds the builtin libraries and nothing else, enough for console programs that use
# KERNEL32 and msvcrt. A program there cannot start a second thread safely: qemu keeps one
# descriptor table for all threads of a process, so Wine's threads lose track of their own
# thread-local data. HOSTCRYPT_SINGLE_THREAD_ONLY tells the tests so, and why; they skip
# what needs a second thread.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_loader=/usr/lib/wine/wine
wine_server=/usr/lib/wine/wineserver32
builtin_dir=/usr/lib/i386-linux-gnu/wine/i386-windows

emulated=no
if [ "${HOSTCRYPT_FORCE_QEMU:-0}" = 1 ] || ! "$wine_server" --version >/dev/null 2>&1; then
    emulated=yes
fi
if [ "${1:-}" = "--emulated" ]; then
    [ "$emulated" = yes ]
    exit
fi
prefix=${WINEPREFIX:-$here/../build/windows-x86/wine}
if [ "${1:-}" = "--prefix" ]; then
    prefix=$2
    shift 2
fi
[ $# -ge 1 ] || {
    echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGUMENTS...] | --start-server | --stop-server" >&2
    exit 2
}

for needed in "$wine_loader" "$wine_server" "$builtin_dir/kernel32.dll"; do
    [ -e "$needed" ] || {
        echo "wine-run.sh: $needed is missing; run scripts/setup.sh windows" >&2
        exit 2
    }
done
if [ "$emulated" = yes ]; then
    qemu=$(command -v qemu-i386) || {
        echo "wine-run.sh: Wine has to run under qemu here and qemu-i386 is missing;" \
            "run scripts/setup.sh windows" >&2
        exit 2
    }
fi

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: console programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Left by --start-server while its server runs; removed by --stop-server.
shared_server_mark=$prefix/.shared-server
shim=$prefix/qemu-shim.so

# The server for this prefix: -p[SECONDS] starts one that stays that long after its last
# program (it returns once the server listens, and exits with 2 when one already runs);
# -k stops it, -w waits until it has gone, -k0 only asks whether one runs. Neither it nor
# the programs below may keep the lock file open (descriptor 9).
server() {
    if [ "$emulated" = yes ]; then
        "$qemu" -L / "$wine_server" "$@" 9>&-
    else
        "$wine_server" "$@" 9>&-
    fi
}
stop_server() {
    server -k >/dev/null 2>&1 || true
    server -w >/dev/null 2>&1 || true
}
# Long enough for any pause between two tests, short enough that a run that was interrupted
# leaves no server behind for long.
start_server() {
    server -p600 </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
}

# -R: a 4 GiB guest address space less its last 64 KiB, so that qemu's top-down placement
# stays on Wine's 64 KiB granularity. WINELOADERNOEXEC: no re-exec through wine-preloader,
# which Debian does not ship and which qemu could not start. HOSTCRYPT_SHIM_NO_EXEC: the
# shim refuses to start programs, as a kernel without IA-32 emulation would.
run_program() {
    if [ "$emulated" = yes ]; then
        local no_exec=()
        [ "${HOSTCRYPT_FORCE_QEMU:-0}" = 1 ] && no_exec=(-E HOSTCRYPT_SHIM_NO_EXEC=1)
        WINELOADERNOEXEC=1 "$qemu" -R 0xffff0000 -E LD_PRELOAD="$shim" "${no_exec[@]}" -L / \
            "$wine_loader" "$@" 9>&-
    else
        wine "$@" 9>&-
    fi
}

# The prefix is prepared once; ctest may start several programs at the same time.
exec 9>"$prefix/.setup.lock"
flock 9
if [ "$emulated" = yes ]; then
    export HOSTCRYPT_SINGLE_THREAD_ONLY="Wine runs under qemu here, which keeps one descriptor table for all threads of a process: a second thread loses its thread-local data"
    export HOSTCRYPT_NO_CHILD_PROCESS="Wine runs under qemu here: a Windows program cannot start another one, since the kernel runs no 32-bit program itself"
    export HOSTCRYPT_NO_FAULT_GUARD="Wine runs under qemu here, where a page fault inside the system's own code ends the process instead of reaching the system's guard against a bad handle"
    shim_source=$here/wine-qemu-shim.c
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
fi

case "$1" in
--start-server)
    # A server left by an interrupted run, or by a program started by hand, goes first.
    rm -f "$shared_server_mark"
    stop_server
    start_server
    # The first program of a server starts Wine's own services, which keep its output open;
    # started here, they write to /dev/null instead of holding ctest's pipes. A native prefix
    # is created and brought up to date here as well, once, before any test runs.
    if [ "$emulated" = no ]; then
        run_program wineboot </dev/null >/dev/null 2>&1
    fi
    touch "$shared_server_mark"
    exit 0
    ;;
--stop-server)
    rm -f "$shared_server_mark"
    stop_server
    exit 0
    ;;
esac

# Wine now and then crashes inside its own process exit, in ntdll, after the program's main has
# returned and with our DLL already unmapped (in a program that loads the DLL). A test program
# of ours writes $end_of_tests (tests/support/gtest_main.cpp) as its last line once all its
# tests have passed and no copy of the library is loaded. When that is the last line the
# program wrote, a failing status after it is Wine's, and the tests' own result stands; a crash
# before it, while our code runs, keeps its failing status.
end_of_tests='[ END      ] all tests passed; no hostcrypt library loaded'
run_judged() {
    local output status
    # A program at a terminal (a console test types into it) keeps the terminal as its output:
    # only a test program's output, read by ctest anyway, passes through the judge.
    if [ -t 1 ]; then
        run_program "$@"
        return
    fi
    output=$(mktemp)
    set +e
    run_program "$@" | tee "$output"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ] && [ "$(tail -n 1 "$output" | tr -d '\r')" = "$end_of_tests" ]; then
        echo "wine-run.sh: Wine ended with status $status after the program's last line" \
            "(all tests passed, library unloaded); the tests' result stands" >&2
        status=0
    fi
    rm -f "$output"
    return "$status"
}

status=0
if [ -f "$shared_server_mark" ] && server -k0 >/dev/null 2>&1; then
    if [ "$emulated" = no ]; then
        flock -u 9
        exec 9>&-
    fi
    run_judged "$@" || status=$?
    exit "$status"
fi
# Otherwise one program at a time, still holding the lock: per emulated prefix, and per prefix
# without a shared server. An emulated prefix never gets wineboot's registry, so each program
# there tries to start wineboot, which fails at once; but one that starts while another is
# trying waits five minutes for wineboot's event before it goes on.
stop_server
start_server
run_judged "$@" || status=$?
stop_server
exit "$status"
