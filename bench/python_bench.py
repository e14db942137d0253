"""The Python module hostcrypt beside what it is measured against, side by side in one run:

  loop     for v in values: key.crypt(v)     against   for v in values: v.upper()
  batch    key.crypt_many(values)            against   [v.upper() for v in values]
  16 MiB   key.crypt(value), a new bytes     against   the C API transforming a buffer in place
                                                       (hostcrypt_key_crypt through ctypes on
                                                       libhostcrypt.so.1)

1,000,000 values of 24 bytes and an 8-byte key by default. Each round runs every case once, in
turn, and the figures are the medians over the rounds. Run it with an interpreter that has the
module installed (bench/python_bench.sh sets one up):

    python bench/python_bench.py --library build/python/api/libhostcrypt.so.1
"""

import argparse
import ctypes
import gc
import random
import statistics
import sys
import time

import hostcrypt

KEY = b"harvest!"
BIG = 16 << 20


def zero_free(rng, size):
    return rng.randbytes(size).replace(b"\0", b"\x01")


def load_c_api(path):
    library = ctypes.CDLL(path)
    library.hostcrypt_key_init.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    library.hostcrypt_key_crypt.argtypes = [
        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_void_p]
    library.hostcrypt_version.restype = ctypes.c_char_p
    return library


def timed(function):
    start = time.perf_counter()
    result = function()
    elapsed = time.perf_counter() - start
    del result  # freed after the clock stops, for every case alike
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, help="libhostcrypt.so.1 for the C API's figure")
    parser.add_argument("--values", type=int, default=1_000_000)
    parser.add_argument("--size", type=int, default=24, help="bytes a value")
    parser.add_argument("--rounds", type=int, default=15)
    arguments = parser.parse_args()

    rng = random.Random(20270104)
    blob = zero_free(rng, arguments.values * arguments.size)
    values = [blob[i:i + arguments.size] for i in range(0, len(blob), arguments.size)]
    big = zero_free(rng, BIG)
    key = hostcrypt.Key(KEY)

    library = load_c_api(arguments.library)
    c_key = ctypes.create_string_buffer(4096)  # a hostcrypt_key, with room to spare
    if library.hostcrypt_key_init(c_key, KEY, len(KEY)) != 0:
        raise SystemExit("python_bench: the C API refused the key")
    c_buffer = ctypes.create_string_buffer(big, BIG)

    def c_api_in_place():
        if library.hostcrypt_key_crypt(c_key, c_buffer, BIG, 0, None) != 0:
            raise SystemExit("python_bench: the C API failed")

    def loop_upper():
        for v in values:
            v.upper()

    def loop_crypt():
        for v in values:
            key.crypt(v)

    cases = {
        "loop v.upper()": loop_upper,
        "loop key.crypt(v)": loop_crypt,
        "[v.upper() for v in values]": lambda: [v.upper() for v in values],
        "key.crypt_many(values)": lambda: key.crypt_many(values),
        "C API in place, 16 MiB": c_api_in_place,
        "key.crypt(16 MiB)": lambda: key.crypt(big),
    }
    assert key.crypt_many(values[:3]) == [key.crypt(v) for v in values[:3]]
    # The 16 MiB value also back to back, where the buffers stay in the processor's caches: the
    # rounds' other cases push them out, as a migration's other work does.
    warm = {"C API in place, 16 MiB, warm": c_api_in_place,
            "key.crypt(16 MiB), warm": lambda: key.crypt(big)}
    times = {name: [] for name in [*cases, *warm]}
    gc.disable()
    for _ in range(arguments.rounds):
        for name, function in cases.items():
            times[name].append(timed(function))
        for name, function in warm.items():
            for _ in range(4):
                times[name].append(timed(function))
    gc.enable()
    median = {name: statistics.median(t) for name, t in times.items()}

    per_value = lambda name: median[name] / arguments.values * 1e9
    throughput = lambda name: BIG / median[name] / 1e9
    rows = [
        ("loop of key.crypt(v) / loop of v.upper()", per_value("loop key.crypt(v)"),
         per_value("loop v.upper()"), "ns a value", 1.5),
        ("key.crypt_many(values) / [v.upper() for v in values]",
         per_value("key.crypt_many(values)"), per_value("[v.upper() for v in values]"),
         "ns a value", 1.0),
    ]
    print(f"Python {sys.version.split()[0]}, hostcrypt {hostcrypt.__version__}, "
          f"C API {library.hostcrypt_version().decode()}; {arguments.values:,} values of "
          f"{arguments.size} bytes, a key of {len(KEY)} bytes; medians of {arguments.rounds} rounds")
    print()
    print("| measure | hostcrypt | against | ratio | target |")
    print("|---|---|---|---|---|")
    for label, ours, theirs, unit, target in rows:
        ratio = ours / theirs
        print(f"| {label} | {ours:.1f} {unit} | {theirs:.1f} {unit} | {ratio:.2f} | "
              f"at most {target:.1f} |")
    for suffix, label in (("", "from memory"), (", warm", "back to back, in cache")):
        ours = throughput("key.crypt(16 MiB)" + suffix)
        theirs = throughput("C API in place, 16 MiB" + suffix)
        print(f"| key.crypt(16 MiB) / C API in place, {label} | {ours:.1f} GB/s | "
              f"{theirs:.1f} GB/s | {ours / theirs:.2f} | at least 0.8 |")


if __name__ == "__main__":
    main()
