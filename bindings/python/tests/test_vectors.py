"""The committed keystream vectors through every way into the module, and the oracle that the
other tests trust checked against them first."""

import pytest

import hostcrypt
import reference


def usable(vector):
    return len(reference.key_bytes(vector.key)) >= hostcrypt.KEY_MIN_LENGTH


def options(vector):
    return {"allow_zero_bytes": b"\0" in vector.data}


def own_profile(vector):
    """The key's profile under the built-in constants: the same keystream by another road."""
    key = reference.key_bytes(vector.key)
    return hostcrypt.Profile(hostcrypt.BUILTIN_CONSTANTS.stream_modulus, reference.key_seed(key))


def every_way(vector):
    """(name, function of the data) for each entry point and form of argument."""
    key, extra = vector.key, options(vector)
    ways = {
        "crypt": lambda d: hostcrypt.crypt(d, key, **extra),
        "encrypt": lambda d: hostcrypt.encrypt(d, key, **extra),
        "decrypt": lambda d: hostcrypt.decrypt(d, key, **extra),
        "crypt, built-in constants given": lambda d: hostcrypt.crypt(
            d, key, constants=hostcrypt.BUILTIN_CONSTANTS, **extra),
        "crypt_many": lambda d: hostcrypt.crypt_many([None, d, None], key, **extra)[1],
        "Key.crypt": lambda d: hostcrypt.Key(key, **extra).crypt(d),
        "Key.encrypt": lambda d: hostcrypt.Key(key, **extra).encrypt(d),
        "Key.decrypt": lambda d: hostcrypt.Key(key, **extra).decrypt(d),
        "Key.crypt_many": lambda d: hostcrypt.Key(key, **extra).crypt_many(iter([d]))[0],
        "Key.decrypt_many": lambda d: hostcrypt.Key(key, **extra).decrypt_many((d,))[0],
    }
    if usable(vector):
        ways["Key, the key's own profile"] = lambda d: hostcrypt.Key(
            key, profile=own_profile(vector), **extra).crypt(d)
    return ways


def test_the_oracle_gives_every_vector(vectors):
    for v in vectors:
        if usable(v):
            assert reference.transform(v.data, v.key) == v.expected, v.name


@pytest.mark.parametrize("form", [bytes, bytearray, memoryview])
def test_every_entry_point_gives_every_vector(vectors, form):
    for v in vectors:
        for way, function in every_way(v).items():
            if usable(v):
                assert function(form(v.data)) == v.expected, (v.name, way)
            else:
                # The host leaves data alone under such a key; the module says so instead.
                with pytest.raises(ValueError, match="fewer than 3 characters"):
                    function(form(v.data))


def test_one_batch_holds_every_vector(vectors):
    """The vectors of one key in one batch, among others': each keeps its own length's stream."""
    for key in {v.key for v in vectors if usable(v)}:
        ours = [v for v in vectors if v.key == key]
        values = [v.data for v in ours for _ in range(3)]
        got = hostcrypt.Key(key, allow_zero_bytes=True).crypt_many(values)
        assert got == [v.expected for v in ours for _ in range(3)]


def test_data_with_zero_bytes_is_refused_at_the_first_one(vectors):
    for v in vectors:
        if usable(v) and b"\0" in v.data:
            with pytest.raises(hostcrypt.DataError) as caught:
                hostcrypt.crypt(v.data, v.key)
            assert caught.value.offset == v.data.index(b"\0")
