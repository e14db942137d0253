"""Every road through the module against the oracle: lengths on both sides of the library's
kernel edges and of the module's own (short values, windows of long ones, batch groups), keys of
3 to 1024 bytes and beyond, the built-in constants, other constants and key profiles."""

import random

import pytest

import hostcrypt
import reference

# Lengths on both sides of each edge where the library or the module changes its road.
EDGES = [1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 63, 64, 65, 127, 128, 129, 255, 256,
         257, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 5000]
KEY_LENGTHS = [3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 20, 31, 32, 33, 40, 64, 255, 256, 1023, 1024]

CONSTANTS = [
    ("built-in", None, reference.BUILT_IN),
    ("small modulus", (1000, 3, 251), reference.Settings(1000, 3, 251)),
    ("modulus 256", (1, 1, 256), reference.Settings(1, 1, 256)),
    ("largest", (1 << 30, 7, 2**31 - 1), reference.Settings(1 << 30, 7, 2**31 - 1)),
    ("vector-sized modulus", (12345, 2, 32767), reference.Settings(12345, 2, 32767)),
]
PROFILES = [(32749, 0), (32749, 32749), (32749, 1234), (4093, 17), (65521, 65000),
            (2**31 - 1, 5), (1, 0), (1, 1)]


def zero_free(rng, size):
    return bytes(rng.randrange(1, 256) for _ in range(size))


def keys(rng):
    made = [zero_free(rng, n) for n in KEY_LENGTHS]
    made += [
        bytes([0x80, 0x80, 0x80]),  # a negative weight
        bytes.fromhex("fffffe"),  # a weight of 0: a degenerate key
        bytes.fromhex("eaeee4"),  # minus a power of two: degenerate as well
        "пароль".encode("cp1251"),  # high bytes: a negative sum
        zero_free(rng, 1500),  # only the first 1024 bytes count
    ]
    return made


@pytest.mark.parametrize("name, given, settings", CONSTANTS, ids=[c[0] for c in CONSTANTS])
def test_every_length_and_key_against_the_oracle(name, given, settings):
    rng = random.Random(name)
    constants = hostcrypt.Constants(*given) if given else None
    for key in keys(rng):
        k = hostcrypt.Key(key, constants=constants)
        lengths = EDGES if name == "built-in" else EDGES[::3]
        values = [zero_free(rng, n) for n in lengths]
        expected = [reference.transform(v, key, settings) for v in values]
        assert k.crypt_many(values) == expected, (name, len(key))
        for value, want in zip(values, expected):
            assert k.crypt(value) == want, (name, len(key), len(value))
            assert hostcrypt.crypt(value, key, constants=constants) == want


@pytest.mark.parametrize("modulus, seed", PROFILES)
def test_profiles_against_the_oracle(modulus, seed):
    rng = random.Random(modulus * 7 + seed)
    profile = hostcrypt.Profile(modulus, seed)
    for key in keys(rng)[::3]:
        values = [zero_free(rng, n) for n in EDGES[::2]]
        expected = [reference.transform(v, key, profile=(modulus, seed)) for v in values]
        assert hostcrypt.Key(key, profile=profile).crypt_many(values) == expected
        assert hostcrypt.crypt(values[-1], key, profile=profile) == expected[-1]


def test_long_values_cross_the_windows_they_are_copied_in():
    """Values over a window (256 KiB) are copied and transformed a window at a time."""
    rng = random.Random(3)
    window = 256 * 1024
    for length, key in [(window + 1, b"abc"), (2 * window + 7, zero_free(rng, 1024))]:
        value = rng.randbytes(length).replace(b"\0", b"\x07")
        want = reference.transform(value, key)
        assert hostcrypt.crypt(value, key) == want
        assert hostcrypt.Key(key).crypt_many([b"x", value, None]) == [
            reference.transform(b"x", key), want, None]
    # A zero byte past the first window is found and placed.
    value = bytearray(b"z" * (window + 100))
    value[window + 42] = 0
    with pytest.raises(hostcrypt.DataError) as caught:
        hostcrypt.crypt(value, b"abc")
    assert caught.value.offset == window + 42
    assert hostcrypt.crypt(value, b"abc", allow_zero_bytes=True) == reference.transform(
        value, b"abc")


def test_zero_bytes_are_found_at_every_place_of_a_short_value():
    """Short values are searched a word at a time while they are copied: each place of a word
    and of the tail, and every value up to the short values' edge and past it."""
    key = hostcrypt.Key(b"secret")
    for length in [1, 7, 8, 9, 16, 23, 24, 25, 255, 256, 257, 300]:
        for at in sorted({0, 1, 6, 7, 8, length // 2, length - 2, length - 1} & set(range(length))):
            value = bytearray(b"\x80" * length)
            value[at] = 0
            with pytest.raises(hostcrypt.DataError) as caught:
                key.crypt(value)
            assert caught.value.offset == at, (length, at)
            value[at] = 0x01  # a byte whose borrow could look like a zero to a careless search
            assert key.crypt(value) == reference.transform(value, b"secret")


def test_batches_longer_than_a_group_keep_every_value_in_place():
    """Batches are gathered and transformed in groups: values and Nones across their edges."""
    rng = random.Random(5)
    key = b"groups"
    values = [None if i % 7 == 3 else zero_free(rng, i % 40) for i in range(1300)]
    expected = [None if v is None else reference.transform(v, key) for v in values]
    assert hostcrypt.crypt_many(values, key) == expected
    assert hostcrypt.crypt_many((v for v in values), key) == expected
    values[1100] = b"ab\0"
    with pytest.raises(hostcrypt.DataError) as caught:
        hostcrypt.crypt_many(values, key)
    assert (caught.value.index, caught.value.offset) == (1100, 2)
