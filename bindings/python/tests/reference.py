"""The transform written out plainly in Python, one step a byte: the oracle the module is checked
against. Signed 32-bit arithmetic as the library does it: wrapping sums, division truncating
toward zero, remainders taking the dividend's sign."""

from dataclasses import dataclass

KEY_CAPACITY = 1024


@dataclass(frozen=True)
class Settings:
    """The built-in constants unless given: WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS."""

    weight_floor: int = 65536
    seed_divisor: int = 1
    stream_modulus: int = 32749


BUILT_IN = Settings()


def wrap32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def divide(a, b):
    quotient = abs(a) // abs(b)
    return quotient if (a >= 0) == (b > 0) else -quotient


def remainder(a, b):
    return a - b * divide(a, b)


def key_bytes(key):
    """The bytes that count: a str encoded UTF-8, the first 1024 bytes, up to the first zero."""
    raw = key.encode("utf-8") if isinstance(key, str) else bytes(key)
    return raw[:KEY_CAPACITY].split(b"\0", 1)[0]


def key_weight(key, floor):
    if len(key) < 3:
        return -1
    weight = 1
    for position, byte in enumerate(key):
        weight = wrap32(weight + position + (byte - 256 if byte >= 128 else byte))
    while weight < floor:
        weight = wrap32(weight << 1)
        if weight == 0:
            # A degenerate key: the floor plus its bytes as unsigned, 30 bits of them.
            weight = wrap32(floor + (sum(key) & 0x3FFFFFFF))
    return weight


def key_seed(key, settings=BUILT_IN):
    """The keystream's seed s for `key` (the bytes that count) under `settings`."""
    weight = key_weight(key, settings.weight_floor)
    return remainder(divide(weight, settings.seed_divisor) - 1, settings.stream_modulus) + 1


def transform(data, key, settings=BUILT_IN, profile=None):
    """`data` transformed as one value under `key`; `profile` is (modulus, seed) when given."""
    key = key_bytes(key)
    if len(key) < 3:
        raise ValueError("short key")
    modulus, s = profile if profile is not None else (settings.stream_modulus,
                                                      key_seed(key, settings))
    out = bytearray(data)
    length = len(out)
    padded = key + b"\0"  # the key's terminating zero takes part as a key byte of its own
    position = 0
    for i in range(length):
        s = remainder(wrap32(i - length + s - 1), modulus) + 1
        t = out[i] ^ padded[position] ^ (s & 0xFF)
        if t != 0:
            out[i] = t
        position = position + 1 if position < len(key) else 0
    return bytes(out)
