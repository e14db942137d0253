#!/bin/sh
# Lines of frame/ and transform/ that a corpus reaches: builds the library and the seeded fuzz
# driver with clang's source-based coverage (no sanitizers), replays every input of the corpus
# once, and prints llvm-cov's report with the lines never reached.
#
#   tests/fuzz/coverage.sh [CORPUS_DIR...]      (default: tests/fuzz/corpus)
#
# The build goes to build/fuzz-coverage. The vector kernels narrower than the processor's widest
# show as reached through the fuzz target's own copy of the transform (the library runs only
# the widest).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/fuzz-coverage"
[ $# -gt 0 ] || set -- "$root/tests/fuzz/corpus"
profdata=llvm-profdata-14
cov=llvm-cov-14
command -v "$cov" >/dev/null 2>&1 || { profdata=llvm-profdata; cov=llvm-cov; }

flags="-m32 -fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-x86.cmake" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DHOSTCRYPT_BENCH=OFF -DHOSTCRYPT_NO_UNDEFINED=OFF \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$flags" >/dev/null
cmake --build "$build" --target dispatch_fuzz hostcrypt -j1 >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
# %m: one file per image, merged as the library is unloaded and loaded again.
LLVM_PROFILE_FILE="$build/profiles/fuzz-%m.profraw" \
    "$build/tests/fuzz/dispatch_fuzz" --runs=0 --seconds=0.000001 "$@"
"$profdata" merge -o "$build/fuzz.profdata" "$build"/profiles/*.profraw

library=$(find "$build/transform" -name 'libhostcrypt.so' | head -n 1)
objects="$library -object $build/tests/fuzz/dispatch_fuzz"
sources="$root/frame $root/transform"
# shellcheck disable=SC2086
"$cov" report $objects -instr-profile="$build/fuzz.profdata" $sources
echo
echo "Lines never reached:"
# shellcheck disable=SC2086
"$cov" show $objects -instr-profile="$build/fuzz.profdata" -show-line-counts-or-regions \
    $sources | awk '
    /^\/.*:$/ { file = $0; sub(/:$/, "", file); next }
    /^ *[0-9]+\| *0\|/ { split($0, f, "|"); line = f[1]; gsub(/ /, "", line)
                         text = f[3]; sub(/^ */, "", text)
                         print file ":" line ": " text }'
