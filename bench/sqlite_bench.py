"""The SQLite extension's speed beside a built-in call, side by side in one run.

1,000,000 rows of 16 to 48 bytes in an in-memory database; each query the median of RUNS runs:
a bare scan (sum(length(v)), the bytes of each BLOB), the built-in sum(length(hex(v))) and
sum(length(hostcrypt_decrypt(v, 'bench key'))). Prints each time and the extra time per row
over the bare scan, and the ratio of hostcrypt's extra time to the built-in's.

    /usr/bin/python3 bench/sqlite_bench.py build/native/bindings/sqlite/hostcrypt.so [RUNS]
"""

import hashlib
import sqlite3
import statistics
import sys
import time

ROWS = 1_000_000


def values():
    """The PostgreSQL benchmark's values: 16 to 48 bytes from hashes, none holding a zero."""
    n = 0
    made = 0
    while made < ROWS:
        n += 1
        v = (hashlib.sha256(n.to_bytes(4, "big", signed=True)).digest()
             + hashlib.md5(str(n).encode()).digest())[:16 + n % 33]
        if 0 not in v:
            made += 1
            yield (v,)


def median_ms(db, query, runs):
    db.execute(query).fetchone()
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        db.execute(query).fetchone()
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times)


def main():
    extension = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(extension)
    db.execute("CREATE TABLE bench (v BLOB)")
    db.executemany("INSERT INTO bench VALUES (?)", values())
    queries = [
        ("bare scan", "SELECT sum(length(v)) FROM bench"),
        ("built-in hex(v)", "SELECT sum(length(hex(v))) FROM bench"),
        ("hostcrypt_decrypt", "SELECT sum(length(hostcrypt_decrypt(v, 'bench key'))) FROM bench"),
    ]
    times = [(name, median_ms(db, query, runs)) for name, query in queries]
    bare = times[0][1]
    print(f"SQLite {sqlite3.sqlite_version}, {ROWS:,} rows, median of {runs} runs")
    for name, ms in times:
        print(f"  {name:20} {ms:8.1f} ms   +{ms - bare:6.1f} ns a row")
    extra_hex, extra_hostcrypt = times[1][1] - bare, times[2][1] - bare
    print(f"  hostcrypt's extra time / the built-in's: {extra_hostcrypt / extra_hex:.2f}")


if __name__ == "__main__":
    main()
