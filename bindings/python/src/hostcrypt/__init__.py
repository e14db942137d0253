"""The keyed byte transform behind the host application's ENCRYPT and DECRYPT.

The transform undoes itself: applied a second time with the same key to a value of the same
length that holds no zero byte, it gives the value back, so one call serves for encrypting and
decrypting (``encrypt`` and ``decrypt`` are ``crypt`` under the host's two names). It never
turns a non-zero byte into a zero byte. The keystream depends on the value's length: transform
each value (a field, a column's cell) as one.

It hides text from casual reading. It is NOT strong encryption.

    >>> import hostcrypt
    >>> key = hostcrypt.Key("secret")
    >>> key.crypt(b"Hello, world").hex()
    '210f0ae2feb5c7e6d4cac7d9'
    >>> key.crypt_many([bytes.fromhex("210f0ae2feb5c7e6d4cac7d9"), None])
    [b'Hello, world', None]
"""

from ._hostcrypt import (
    BUILTIN_CONSTANTS,
    KEY_CAPACITY,
    KEY_MIN_LENGTH,
    LENGTH_MAX,
    Constants,
    DataError,
    Key,
    Profile,
    __version__,
    crypt,
    crypt_many,
)

encrypt = crypt
decrypt = crypt
encrypt_many = crypt_many
decrypt_many = crypt_many

__all__ = [
    "BUILTIN_CONSTANTS",
    "KEY_CAPACITY",
    "KEY_MIN_LENGTH",
    "LENGTH_MAX",
    "Constants",
    "DataError",
    "Key",
    "Profile",
    "__version__",
    "crypt",
    "crypt_many",
    "decrypt",
    "decrypt_many",
    "encrypt",
    "encrypt_many",
]
