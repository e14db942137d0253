"""Bad input of every kind gets Python's own error with a message that says what is wrong, and
never a crash; keys never appear in a message."""

import array
import mmap

import numpy
import pytest

import hostcrypt

KEY = "Secret-Key-42"
key = hostcrypt.Key(KEY)


def raised(function):
    with pytest.raises(Exception) as caught:
        function()
    return caught.value


WRONG_TYPES = [
    ("data str", lambda: hostcrypt.crypt("text", KEY), TypeError, "encode text first"),
    ("data int", lambda: key.crypt(5), TypeError, "not 'int'"),
    ("data None", lambda: key.crypt(None), TypeError, "not 'NoneType'"),
    ("data list", lambda: hostcrypt.crypt([1, 2], KEY), TypeError, "bytes-like"),
    ("key int", lambda: hostcrypt.crypt(b"x", 12345), TypeError, "key must be a str or"),
    ("key None", lambda: hostcrypt.Key(None), TypeError, "key must be a str or"),
    ("constants dict", lambda: hostcrypt.Key(KEY, constants={"weight_floor": 1}), TypeError,
     "constants must be a hostcrypt.Constants"),
    ("profile of constants", lambda: hostcrypt.Key(KEY, profile=hostcrypt.BUILTIN_CONSTANTS),
     TypeError, "profile must be a hostcrypt.Profile"),
    ("values int", lambda: key.crypt_many(5), TypeError, "not iterable"),
    ("values one bytes", lambda: key.crypt_many(b"abc"), TypeError, "use crypt"),
    ("values one str", lambda: hostcrypt.crypt_many("abc", KEY), TypeError, "use crypt"),
    ("item int", lambda: key.crypt_many([b"a", None, 7]), TypeError, "item 2 must be"),
    ("item str", lambda: key.crypt_many([b"a", "b"]), TypeError, "item 1 must be"),
    ("no key", lambda: hostcrypt.crypt(b"x"), TypeError, "key"),
    ("unknown option", lambda: hostcrypt.crypt(b"x", KEY, zero=True), TypeError, "zero"),
    ("option given by position", lambda: hostcrypt.Key(KEY, None), TypeError, "argument"),
]

BAD_VALUES = [
    ("empty key", lambda: hostcrypt.Key(""), "fewer than 3 characters"),
    ("two-character key", lambda: hostcrypt.crypt(b"x", b"ab"), "fewer than 3 characters"),
    ("key ending early", lambda: hostcrypt.Key(b"ab\0cdef"), "fewer than 3 characters"),
    ("key of a zero byte", lambda: hostcrypt.Key(b"\0abcdef"), "fewer than 3 characters"),
    ("str key ending early", lambda: hostcrypt.Key("ab\0cdef"), "fewer than 3 characters"),
    ("surrogate key", lambda: hostcrypt.Key("Secret\udc80Key"), "pass the key as bytes"),
    ("constants and profile", lambda: hostcrypt.Key(
        KEY, constants=hostcrypt.BUILTIN_CONSTANTS, profile=hostcrypt.Profile(7, 1)),
     "not both"),
]


@pytest.mark.parametrize("name, call, kind, words", WRONG_TYPES, ids=[c[0] for c in WRONG_TYPES])
def test_a_wrong_type_is_a_type_error(name, call, kind, words):
    error = raised(call)
    assert type(error) is kind
    assert words in str(error)


@pytest.mark.parametrize("name, call, words", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_a_bad_value_is_a_value_error_without_the_key(name, call, words):
    error = raised(call)
    assert type(error) is ValueError
    assert words in str(error)
    assert "Secret" not in str(error) and "cdef" not in str(error)
    # Nothing that holds the key hangs on the error either (the UTF-8 encoder's error would).
    assert error.__context__ is None and error.__cause__ is None


def test_zero_bytes_are_refused_saying_where():
    error = raised(lambda: key.crypt(b"abc\0def"))
    assert isinstance(error, hostcrypt.DataError) and isinstance(error, ValueError)
    assert (error.index, error.offset) == (None, 3)
    assert "offset 3" in str(error) and "allow_zero_bytes=True" in str(error)
    error = raised(lambda: key.crypt_many([b"fine", None, bytearray(b"\0x")]))
    assert (error.index, error.offset) == (2, 0)
    assert str(error).startswith("item 2 holds a zero byte at offset 0")
    assert len(hostcrypt.Key(KEY, allow_zero_bytes=True).crypt(b"abc\0def")) == 7


def test_values_longer_than_the_transform_counts_are_refused_unread():
    """2**31 bytes of an untouched mapping: refused before a byte is read or a result made."""
    try:
        huge = mmap.mmap(-1, 1 << 31, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS |
                         getattr(mmap, "MAP_NORESERVE", 0))
    except (OSError, OverflowError) as why:
        pytest.skip(f"no 2 GiB mapping here: {why}")
    with huge, memoryview(huge) as view:
        error = raised(lambda: key.crypt(view))
        assert isinstance(error, hostcrypt.DataError) and error.index is None
        assert "2147483648 bytes long" in str(error)
        error = raised(lambda: key.crypt_many([b"ok", view]))
        assert error.index == 1 and str(error).startswith("item 1 is 2147483648 bytes long")


def test_a_profile_may_be_held_to_what_it_settles():
    strict = hostcrypt.Key(KEY, profile=hostcrypt.Profile(4093, 17, 10), require_certain=True)
    assert len(strict.crypt(b"a" * 10)) == 10
    error = raised(lambda: strict.crypt(b"a" * 11))
    assert isinstance(error, hostcrypt.DataError)
    assert "11 bytes long, longer than the 10 bytes" in str(error)
    assert raised(lambda: strict.crypt_many([b"a", b"b" * 12])).index == 1
    assert len(hostcrypt.Key(KEY, profile=hostcrypt.Profile(4093, 17, 10)).crypt(b"a" * 11)) == 11


def test_any_buffer_reads_as_its_bytes_in_order():
    data = bytes(range(1, 201))
    strided = memoryview(data)[::3]
    grid = numpy.frombuffer(data, dtype=numpy.uint8).reshape(10, 20)
    numbers = array.array("H", [0x4142, 0x4344, 0x0102])
    views = [strided, grid, grid.T, grid[:, ::2], memoryview(grid)[::-1], numbers,
             memoryview(b""), bytearray(), memoryview(data)[5:9]]
    for value in views:
        assert key.crypt(value) == key.crypt(bytes(value))
        assert key.crypt_many([value]) == [key.crypt(bytes(value))]
    # A key given through a strided view is its bytes too.
    assert hostcrypt.crypt(data, memoryview(b"S-e-c-r-e-t")[::2]) == hostcrypt.crypt(data,
                                                                                   b"Secret")


def test_a_released_view_is_refused():
    view = memoryview(b"abc")
    view.release()
    assert type(raised(lambda: key.crypt(view))) is ValueError
    assert type(raised(lambda: key.crypt_many([view]))) is ValueError


def test_a_value_cannot_change_size_while_a_batch_holds_it():
    held = bytearray(b"value")

    def values():
        yield held
        held.extend(b"more")  # the batch still holds the buffer: refused

    assert type(raised(lambda: key.crypt_many(values()))) is BufferError
    held.extend(b"!")  # and once the batch is over, the bytearray is free again
    assert len(key.crypt(held)) == 6


def test_an_iterable_that_fails_fails_the_batch():
    def values():
        yield b"one"
        raise RuntimeError("the source failed")

    assert str(raised(lambda: key.crypt_many(values()))) == "the source failed"


def test_the_key_appears_in_no_repr():
    for k in [key, hostcrypt.Key(KEY.encode(), constants=hostcrypt.Constants(1, 2, 3)),
              hostcrypt.Key(KEY, profile=hostcrypt.Profile(7, 1), allow_zero_bytes=True)]:
        assert "Secret" not in repr(k) and "Secret" not in str(k)
        assert repr(k).startswith("<hostcrypt.Key of 13 characters")
    pickled = raised(lambda: __import__("pickle").dumps(key))
    assert type(pickled) is TypeError and "Secret" not in str(pickled)


def test_a_wrong_length_hint_changes_nothing_but_the_list_growth():
    class Hinted:
        def __init__(self, values, hint):
            self.values, self.hint = values, hint

        def __iter__(self):
            return iter(self.values)

        def __length_hint__(self):
            return self.hint

    values = [b"v%d" % i for i in range(700)]
    want = key.crypt_many(values)
    for hint in [0, 3, 699, 701, 10**15]:
        assert key.crypt_many(Hinted(values, hint)) == want, hint
