"""Constants and profiles: made from numbers in range or refused, read from the texts and files
the tool writes or refused naming the line, frozen, comparable, hashable and picklable."""

import pickle

import pytest

import hostcrypt
from hostcrypt import Constants, Profile

VERSION_TEXT = "hostcrypt 1.1.0\nWEIGHT_FLOOR=65536\nSEED_DIVISOR=1\nSTREAM_MODULUS=32749\n"
PROFILE_TEXT = "hostcrypt key profile\nSTREAM_MODULUS=4093\nSEED=17\nCERTAIN_LENGTH=512\n"

CONSTANTS_TEXTS = [
    (VERSION_TEXT, Constants(65536, 1, 32749)),
    ("SEED_DIVISOR=7\r\nSTREAM_MODULUS=2147483647\r\nWEIGHT_FLOOR=1073741824\r\n",
     Constants(1 << 30, 7, 2**31 - 1)),
    ("WEIGHT_FLOOR=1\nSEED_DIVISOR=1\nSTREAM_MODULUS=1", Constants(1, 1, 1)),
]
BAD_CONSTANTS_TEXTS = [
    ("WEIGHT_FLOOR=1\nSEED_DIVISOR=x\nSTREAM_MODULUS=3\n", "line 2: SEED_DIVISOR must be a whole"),
    ("WEIGHT_FLOOR=1\nSEED_DIVISOR=1\n", "STREAM_MODULUS is missing"),
    ("WEIGHT_FLOOR=1\nWEIGHT_FLOOR=2\n", "line 2: WEIGHT_FLOOR is given again (first on line 1)"),
    ("WEIGHT_FLOOR=0\nSEED_DIVISOR=1\nSTREAM_MODULUS=3\n", "line 1: WEIGHT_FLOOR must be a posit"),
    ("WEIGHT_FLOOR=2000000000\nSEED_DIVISOR=1\nSTREAM_MODULUS=3\n",
     "line 1: WEIGHT_FLOOR must be at most 1073741824"),
    ("COLOUR=blue\n", "line 1: unknown name 'COLOUR'"),
    ("hostcrypt 1.1.0\nnonsense\n", "line 2: expected NAME=value"),
    ("", "WEIGHT_FLOOR is missing"),
]
PROFILE_TEXTS = [
    (PROFILE_TEXT, Profile(4093, 17, 512)),
    ("hostcrypt key profile\nSTREAM_MODULUS=32749\nSEED=0\nCERTAIN_LENGTH=any\n",
     Profile(32749, 0)),
]
BAD_PROFILE_TEXTS = [
    ("STREAM_MODULUS=4093\nSEED=17\nCERTAIN_LENGTH=any\n", "line 1: expected 'hostcrypt key"),
    ("hostcrypt key profile\nSTREAM_MODULUS=10\nSEED=11\nCERTAIN_LENGTH=any\n",
     "line 3: SEED must lie between 0 and STREAM_MODULUS"),
    ("hostcrypt key profile\nSTREAM_MODULUS=10\nSEED=1\n", "CERTAIN_LENGTH is missing"),
]
OUT_OF_RANGE = [
    (lambda: Constants(0, 1, 1), "WEIGHT_FLOOR must be a positive number"),
    (lambda: Constants((1 << 30) + 1, 1, 1), "WEIGHT_FLOOR must be at most 1073741824"),
    (lambda: Constants(1 << 31, 1, 1), "WEIGHT_FLOOR must be at most 1073741824"),
    (lambda: Constants(1, 0, 1), "SEED_DIVISOR must be a positive number"),
    (lambda: Constants(1, 1, 2**31), "STREAM_MODULUS must be at most 2147483647"),
    (lambda: Constants(1, 1, -(2**70)), "STREAM_MODULUS must be a positive number"),
    (lambda: Profile(0, 0), "STREAM_MODULUS must be a positive number"),
    (lambda: Profile(10, 11), "SEED must lie between 0 and STREAM_MODULUS"),
    (lambda: Profile(10, -(2**40)), "SEED must lie between 0 and STREAM_MODULUS"),
    (lambda: Profile(10, 1, -1), "CERTAIN_LENGTH must be a byte count, or None for any length"),
]


TEXTS = [(Constants, text, want) for text, want in CONSTANTS_TEXTS] + [
    (Profile, text, want) for text, want in PROFILE_TEXTS]
BAD_TEXTS = [(Constants, text, message) for text, message in BAD_CONSTANTS_TEXTS] + [
    (Profile, text, message) for text, message in BAD_PROFILE_TEXTS]


@pytest.mark.parametrize("kind, text, expected", TEXTS)
def test_texts_read_as_str_and_as_bytes(kind, text, expected):
    assert kind.from_text(text) == expected
    assert kind.from_text(text.encode()) == expected
    assert kind.from_text(memoryview(text.encode())) == expected


@pytest.mark.parametrize("kind, text, message", BAD_TEXTS)
def test_bad_texts_are_refused_naming_the_line(kind, text, message):
    with pytest.raises(ValueError) as caught:
        kind.from_text(text)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("make, message", OUT_OF_RANGE)
def test_numbers_out_of_range_are_refused(make, message):
    with pytest.raises(ValueError) as caught:
        make()
    assert str(caught.value) == message


def test_numbers_must_be_integers():
    for make in [lambda: Constants("1", 1, 1), lambda: Constants(1, 1.5, 1),
                 lambda: Profile(7, None), lambda: Profile(7, 1, "any")]:
        with pytest.raises(TypeError, match="must be an int"):
            make()
    with pytest.raises(TypeError):
        Constants.from_text(42)


def test_files_read_as_their_texts_and_name_themselves_in_errors(tmp_path):
    constants_file = tmp_path / "constants.txt"
    constants_file.write_text(VERSION_TEXT)
    profile_file = tmp_path / "key.profile"
    profile_file.write_text(PROFILE_TEXT)
    assert Constants.from_file(constants_file) == hostcrypt.BUILTIN_CONSTANTS
    assert Constants.from_file(str(constants_file).encode()) == hostcrypt.BUILTIN_CONSTANTS
    assert Profile.from_file(str(profile_file)) == Profile(4093, 17, 512)

    constants_file.write_text("WEIGHT_FLOOR=1\nSEED_DIVISOR=oops\n")
    with pytest.raises(ValueError) as caught:
        Constants.from_file(constants_file)
    assert str(caught.value).startswith(f"{constants_file}: line 2: SEED_DIVISOR")

    constants_file.write_text(VERSION_TEXT + "#" * 4096)
    with pytest.raises(ValueError, match="more than 4096 bytes, too large to be a constants"):
        Constants.from_file(constants_file)
    with pytest.raises(FileNotFoundError):
        Profile.from_file(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        Constants.from_file(tmp_path)
    with pytest.raises(TypeError):
        Constants.from_file(3.5)


def test_records_are_frozen_values():
    c = Constants(weight_floor=1000, seed_divisor=3, stream_modulus=251)
    p = Profile(stream_modulus=4093, seed=17)
    assert (c.weight_floor, c.seed_divisor, c.stream_modulus) == (1000, 3, 251)
    assert (p.stream_modulus, p.seed, p.certain_length) == (4093, 17, None)
    for record, field in [(c, "weight_floor"), (p, "seed"), (p, "certain_length")]:
        with pytest.raises(AttributeError):
            setattr(record, field, 5)
    assert repr(c) == "hostcrypt.Constants(weight_floor=1000, seed_divisor=3, stream_modulus=251)"
    assert repr(p) == "hostcrypt.Profile(stream_modulus=4093, seed=17, certain_length=None)"
    for record in [c, p, Profile(7, 1, 99), hostcrypt.BUILTIN_CONSTANTS]:
        assert eval(repr(record), {"hostcrypt": hostcrypt}) == record
        assert pickle.loads(pickle.dumps(record)) == record
        assert hash(pickle.loads(pickle.dumps(record))) == hash(record)
    assert len({c, Constants(1000, 3, 251), p, Profile(4093, 17), Profile(4093, 17, 5)}) == 3
    assert c != p and c != (1000, 3, 251)


def test_keys_keep_what_they_were_made_with():
    c, p = Constants(1000, 3, 251), Profile(4093, 17, 64)
    assert hostcrypt.Key("abc").constants is None and hostcrypt.Key("abc").profile is None
    assert hostcrypt.Key("abc", constants=c).constants is c
    made = hostcrypt.Key("abc", profile=p, require_certain=True)
    assert made.profile is p and made.constants is None and made.certain_length == 64
    assert made.require_certain and not made.allow_zero_bytes
    assert hostcrypt.Key("abc").certain_length is None
    assert hostcrypt.Key(b"abc\0def").length == 3 and hostcrypt.Key(b"k" * 2000).length == 1024
