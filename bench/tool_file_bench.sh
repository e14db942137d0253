#!/bin/sh
# The hostcrypt tool against cp, file to file, with the same durability: the tool's replace
# (temporary file, fsync, rename, folder fsync) against `cp` followed by `sync` of the copy.
# Both run side by side, alternately, and the ratios are printed; absolute times depend on the
# machine, the ratios much less. Also the tool's peak memory for the run.
#
#     bench/tool_file_bench.sh [TOOL] [SIZE_MIB] [ROUNDS]
#
# TOOL defaults to build/native/bin/hostcrypt; SIZE_MIB to 1024; ROUNDS to 3. The files go
# to $TMPDIR (default /tmp), which should be on a real disk, not tmpfs.
set -eu
tool=${1:-build/native/bin/hostcrypt}
size=${2:-1024}
rounds=${3:-3}
folder=$(mktemp -d "${TMPDIR:-/tmp}/hostcrypt-bench.XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM

# Zero-free data, so that the tool need not be told to accept zero bytes.
head -c $((size * 1024 * 1024)) /dev/urandom | tr '\000' '\001' > "$folder/in"
sync
export HOSTCRYPT_KEY='bench key 0123456789'

now() { date +%s.%N; }
elapsed() { awk "BEGIN { print $2 - $1 }"; }
divide() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

echo "file: $size MiB, $rounds rounds, tool: $tool"
printf '%-6s %10s %10s %10s %14s\n' round "cp (s)" "cp+sync" "hostcrypt" "ratio to cp+sync"
total_sync=0
total_tool=0
for round in $(seq 1 "$rounds"); do
    rm -f "$folder/copy" "$folder/out"
    sync
    start=$(now)
    cp "$folder/in" "$folder/copy"
    copied=$(now)
    sync -f "$folder/copy"
    synced=$(now)
    rm -f "$folder/copy"
    sync
    begin=$(now)
    "$tool" encrypt "$folder/in" -o "$folder/out"
    end=$(now)
    cp_time=$(elapsed "$start" "$copied")
    sync_time=$(elapsed "$start" "$synced")
    tool_time=$(elapsed "$begin" "$end")
    printf '%-6s %10.3f %10.3f %10.3f %14.2f\n' "$round" "$cp_time" "$sync_time" "$tool_time" \
        "$(divide "$tool_time" "$sync_time")"
    total_sync=$(awk "BEGIN { print $total_sync + $sync_time }")
    total_tool=$(awk "BEGIN { print $total_tool + $tool_time }")
done
echo "all rounds: hostcrypt / (cp + sync) = $(divide "$total_tool" "$total_sync")"

rm -f "$folder/out"
# Peak memory where GNU time (package time) is installed.
if command -v /usr/bin/time >/dev/null 2>&1; then
    peak=$(/usr/bin/time -f %M "$tool" encrypt "$folder/in" -o "$folder/out" 2>&1 >/dev/null)
    echo "hostcrypt peak memory, file to file: $((peak / 1024)) MiB"
    rm -f "$folder/out"
    peak=$(cat "$folder/in" | /usr/bin/time -f %M "$tool" encrypt 2>&1 >/dev/null | tail -1)
    echo "hostcrypt peak memory, pipe to pipe: $((peak / 1024)) MiB"
fi
