#!/bin/sh
# The tool record by record (--lines) against the same tool on the same file as one run: a
# column of hex values, one a line, as a database exports it, decrypted with --from-hex --hex
# both ways. Both run side by side, in turns (the order swapped every round), to a file and to
# /dev/null (output that cannot be taken back, which --lines holds until the input's end);
# the medians, their ratio and the values a second are printed.
#
#     bench/tool_records_bench.sh [TOOL] [VALUES] [ROUNDS]
#
# TOOL defaults to build/native/bin/hostcrypt; VALUES to 1000000 (of 4 to 60 bytes, about
# 65 MB of hex); ROUNDS to 11. The files go to $TMPDIR (default /tmp).
set -eu
tool=${1:-build/native/bin/hostcrypt}
values=${2:-1000000}
rounds=${3:-11}
folder=$(mktemp -d "${TMPDIR:-/tmp}/hostcrypt-records.XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM

# Zero-free values of 4 to 60 bytes, the same every time.
/usr/bin/python3 - "$values" "$folder/column.hex" <<'EOF'
import random
import sys

count, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(1)
with open(path, "w") as out:
    for _ in range(count):
        out.write(bytes(rng.randint(1, 255) for _ in range(rng.randint(4, 60))).hex() + "\n")
EOF
export HOSTCRYPT_KEY='bench key 0123456789'

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds for one run: $1 is the output, the rest the tool's options.
run() {
    out=$1
    shift
    begin=$(now)
    "$tool" decrypt "$@" "$folder/column.hex" -o "$out" 2>/dev/null
    end=$(now)
    awk "BEGIN { print $end - $begin }"
}

size=$(wc -c <"$folder/column.hex")
echo "input: $values hex values, $size bytes; $rounds rounds; tool: $tool"
# One unmeasured run of each, so that the file and the tool are in the page cache.
run "$folder/out" --from-hex --hex >/dev/null
run "$folder/out" --lines --from-hex --hex >/dev/null
for target in file /dev/null; do
    out=$target
    [ "$target" = file ] && out="$folder/out"
    : >"$folder/whole.times"
    : >"$folder/lines.times"
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) = 1 ]; then
            run "$out" --from-hex --hex >>"$folder/whole.times"
            run "$out" --lines --from-hex --hex >>"$folder/lines.times"
        else
            run "$out" --lines --from-hex --hex >>"$folder/lines.times"
            run "$out" --from-hex --hex >>"$folder/whole.times"
        fi
    done
    whole=$(median <"$folder/whole.times")
    lines=$(median <"$folder/lines.times")
    awk -v target="$target" -v whole="$whole" -v lines="$lines" -v values="$values" 'BEGIN {
        printf "to %-9s  one run %.3f s   --lines %.3f s   ratio %.2f   %.1f million values/s\n",
               target, whole, lines, lines / whole, values / lines / 1e6 }'
done
# Peak memory where GNU time (package time) is installed: the same whatever the number of values.
if command -v /usr/bin/time >/dev/null 2>&1; then
    peak=$(/usr/bin/time -f %M "$tool" decrypt --lines --from-hex --hex "$folder/column.hex" \
        -o /dev/null 2>&1 >/dev/null | tail -1)
    echo "--lines peak memory, to /dev/null: $((peak / 1024)) MiB"
fi
