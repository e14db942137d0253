"""What callers rely on, for any data and key: the transform undoes itself, keeps the length,
puts no zero byte into data, and every way in gives the same bytes."""

from hypothesis import given
from hypothesis import strategies as st

import hostcrypt
import reference

zero_free = st.binary(max_size=600).map(lambda b: b.replace(b"\0", b"\x01"))
keys = st.one_of(
    st.binary(min_size=3, max_size=1100).filter(lambda k: b"\0" not in k[:3]),
    st.text(min_size=3, max_size=40).filter(lambda k: "\0" not in k[:3]),
)
constants = st.one_of(
    st.none(),
    st.builds(hostcrypt.Constants, st.integers(1, 1 << 30), st.integers(1, 2**31 - 1),
              st.integers(1, 2**31 - 1)),
)
values = st.lists(st.one_of(st.none(), zero_free), max_size=40)


@given(zero_free, keys, constants)
def test_a_second_pass_gives_the_data_back(data, key, constants):
    once = hostcrypt.crypt(data, key, constants=constants)
    assert len(once) == len(data)
    assert b"\0" not in once
    assert hostcrypt.crypt(once, key, constants=constants) == data


@given(st.binary(max_size=300), keys)
def test_no_byte_becomes_zero_even_in_data_that_holds_zeros(data, key):
    out = hostcrypt.crypt(data, key, allow_zero_bytes=True)
    assert len(out) == len(data)
    assert all(o != 0 for d, o in zip(data, out) if d != 0)


@given(zero_free, keys, constants)
def test_a_key_object_gives_what_one_call_gives(data, key, constants):
    assert hostcrypt.Key(key, constants=constants).crypt(data) == hostcrypt.crypt(
        data, key, constants=constants)


@given(values, keys)
def test_a_batch_gives_what_a_loop_gives(batch, key):
    k = hostcrypt.Key(key)
    assert k.crypt_many(batch) == [None if v is None else k.crypt(v) for v in batch]


@given(st.binary(max_size=200).map(lambda b: b.replace(b"\0", b"\x02")),
       st.binary(min_size=3, max_size=50).filter(lambda k: b"\0" not in k[:3]))
def test_the_module_gives_the_oracles_bytes(data, key):
    assert hostcrypt.crypt(data, key) == reference.transform(data, key)


@given(zero_free, st.text(min_size=3, max_size=30).filter(lambda k: "\0" not in k[:3]))
def test_a_str_key_is_its_utf8_bytes(data, key):
    assert hostcrypt.crypt(data, key) == hostcrypt.crypt(data, key.encode("utf-8"))
