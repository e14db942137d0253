"""The module as a whole: its version and numbers are the library's, its two names are one
function, its stubs describe what it holds, and it reads and writes what the tool does."""

import ast
import inspect
import re
import subprocess
from pathlib import Path

import hostcrypt
from vector_file import REPOSITORY

HEADER = REPOSITORY / "api" / "hostcrypt.h"


def header_define(name):
    return re.search(rf"#define {name} (.+)", HEADER.read_text()).group(1).strip().strip('"')


def test_version_and_numbers_are_the_librarys():
    assert hostcrypt.__version__ == header_define("HOSTCRYPT_VERSION")
    assert hostcrypt.KEY_CAPACITY == int(header_define("HOSTCRYPT_KEY_CAPACITY"))
    assert hostcrypt.KEY_MIN_LENGTH == int(header_define("HOSTCRYPT_KEY_MIN_LENGTH"))
    assert hostcrypt.LENGTH_MAX == 2**31 - 1
    assert hostcrypt.BUILTIN_CONSTANTS == hostcrypt.Constants(65536, 1, 32749)


def test_the_hosts_two_names_are_one_function():
    assert hostcrypt.encrypt is hostcrypt.crypt and hostcrypt.decrypt is hostcrypt.crypt
    assert hostcrypt.encrypt_many is hostcrypt.crypt_many
    assert hostcrypt.decrypt_many is hostcrypt.crypt_many
    key = hostcrypt.Key("abc")
    assert key.encrypt(b"x") == key.decrypt(b"x") == key.crypt(b"x")


def test_every_public_name_is_documented_with_its_signature():
    assert str(inspect.signature(hostcrypt.crypt)) == (
        "(data, key, *, constants=None, profile=None, allow_zero_bytes=False, "
        "require_certain=False)")
    assert "data" in str(inspect.signature(hostcrypt.Key.crypt))
    for name in hostcrypt.__all__:
        obj = getattr(hostcrypt, name)
        if callable(obj):
            assert obj.__doc__ and len(obj.__doc__) > 40, name
    assert "UTF-8" in hostcrypt.crypt.__doc__ and "UTF-8" in hostcrypt.Key.__doc__


def test_the_stubs_name_what_the_module_holds():
    package = Path(hostcrypt.__file__).parent
    assert (package / "py.typed").is_file()
    stub = ast.parse((package / "_hostcrypt.pyi").read_text())
    named = {n.name for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    named |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    held = {name for name in dir(hostcrypt._hostcrypt) if not name.startswith("_")}
    assert named == held | {"__version__"}
    for cls in (n for n in stub.body if isinstance(n, ast.ClassDef)):
        members = {m.name for m in cls.body if isinstance(m, ast.FunctionDef)}
        members |= {m.target.id for m in cls.body if isinstance(m, ast.AnnAssign)}
        runtime = getattr(hostcrypt, cls.name)
        own = {m for m in set(dir(runtime)) - set(dir(runtime.__base__)) if not m.startswith("_")}
        assert {m for m in members if not m.startswith("_")} == own, cls.name


def test_the_tool_and_the_module_read_each_others_data(tool, tmp_path):
    version = subprocess.run([tool, "version"], check=True, capture_output=True, text=True)
    assert hostcrypt.Constants.from_text(version.stdout) == hostcrypt.BUILTIN_CONSTANTS
    plain = "Grüße, Welt: ünïcödé and every byte ".encode() + bytes(range(1, 256))
    (tmp_path / "plain").write_bytes(plain)
    (tmp_path / "key").write_bytes(b"harvest moon")
    subprocess.run([tool, "encrypt", "--key-file", tmp_path / "key", tmp_path / "plain",
                    "-o", tmp_path / "by-tool"], check=True)
    assert hostcrypt.decrypt((tmp_path / "by-tool").read_bytes(), "harvest moon") == plain
    (tmp_path / "by-module").write_bytes(hostcrypt.encrypt(plain, b"harvest moon"))
    back = subprocess.run([tool, "decrypt", "--key-file", tmp_path / "key",
                           tmp_path / "by-module"], check=True, capture_output=True)
    assert back.stdout == plain
