#!/usr/bin/env bash
# Builds the benchmarks for 32-bit Windows and runs one under Wine, so that hostcrypt.dll's
# figures (the host's real movable blocks, whose cost is the system's) can be set beside the
# Linux library's.
#
#   bench/windows-bench.sh [dispatch_bench|keystream_bench] [BENCHMARK FLAGS...]
#
# Debian ships Google Benchmark for Linux only. The first run fetches its Debian source package
# (apt-get source, through a source list of this script's own: the system's lists are left as
# they are) and builds it with the MinGW compiler into build/benchmark-mingw. Figures mean
# something only on a quiet machine; compare ratios taken in one run, as on Linux.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/benchmark-mingw"
program=dispatch_bench
case "${1:-}" in dispatch_bench | keystream_bench) program=$1 && shift ;; esac

if [ ! -f "$deps/lib/cmake/benchmark/benchmarkConfig.cmake" ]; then
    work="$deps.work"
    rm -rf "$work"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/source"
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src http://deb.debian.org/debian $codename main" >"$work/sources.list"
    apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-"
                 -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
    apt-get "${apt_private[@]}" update -qq
    (cd "$work/source" && apt-get "${apt_private[@]}" source --download-only -qq benchmark)
    tar -xzf "$work"/source/benchmark_*.orig.tar.gz -C "$work/source"
    cmake -S "$(echo "$work"/source/benchmark-*/)" -B "$work/build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-x86.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
    cmake --build "$work/build" -j2 >/dev/null
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
fi

cd "$root"
cmake --preset windows-x86-bench >/dev/null
cmake --build --preset windows-x86-bench >/dev/null
cd build/windows-x86-bench/bench
exec "$root/scripts/wine-run.sh" --prefix "$root/build/windows-x86-bench/wine" "./$program.exe" "$@"
