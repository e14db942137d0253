"""The SQLite extension through Python's own sqlite3 module, as a program would load it.

HOSTCRYPT_SQLITE_EXTENSION names the built hostcrypt.so, HOSTCRYPT_VECTORS the transform's
vector file. Run with Debian's /usr/bin/python3, whose sqlite3 module can load extensions.
"""

import os
import random
import sqlite3
import threading
import unittest

EXTENSION = os.environ["HOSTCRYPT_SQLITE_EXTENSION"]
VECTORS = os.environ["HOSTCRYPT_VECTORS"]


def connect():
    connection = sqlite3.connect(":memory:")
    connection.enable_load_extension(True)
    connection.load_extension(EXTENSION)
    connection.enable_load_extension(False)
    return connection


def read_vectors():
    """The vector file's lines: name, function, key, data, expected (bytes)."""
    vectors = []
    with open(VECTORS, encoding="ascii") as file:
        for line in file:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, function, *fields = line.split("|")
            vectors.append((name, function, *(b"" if f == "-" else bytes.fromhex(f) for f in fields)))
    return vectors


def key_length(key):
    """The characters of a key that count: up to its first zero byte, at most 1024."""
    return len(key[:1024].split(b"\0", 1)[0])


class SqliteExtensionTest(unittest.TestCase):
    def setUp(self):
        self.db = connect()
        self.addCleanup(self.db.close)

    def call(self, sql, *arguments):
        return self.db.execute(sql, arguments).fetchone()[0]

    def test_vectors_under_both_names(self):
        vectors = read_vectors()
        self.assertTrue(vectors)
        for name, _, key, data, expected in vectors:
            for function in ("hostcrypt_encrypt", "hostcrypt_decrypt"):
                with self.subTest(vector=name, function=function):
                    sql = f"SELECT {function}(?, ?, 1)"
                    if key_length(key) >= 3:
                        self.assertEqual(self.call(sql, data, key), expected)
                    else:
                        with self.assertRaisesRegex(sqlite3.OperationalError,
                                                    "the key has fewer than 3 characters"):
                            self.call(sql, data, key)

    def test_refusals_name_the_problem_and_never_the_key_or_data(self):
        key, data = "Tr0ub4dor&3", b"Correct horse\0battery"
        cases = [
            ("SELECT hostcrypt_decrypt(?, 'ab')", (data,),
             "hostcrypt_decrypt: the key has fewer than 3 characters"),
            ("SELECT hostcrypt_encrypt(?, ?)", (data, key),
             "hostcrypt_encrypt: the data holds a zero byte at offset 13"),
            ("SELECT hostcrypt_decrypt_constants(?, ?, 1000, 0, 65521)", (data, key),
             "hostcrypt_decrypt_constants: the constants are out of range: SEED_DIVISOR must be"),
            ("SELECT hostcrypt_decrypt_profile(?, ?, 100, 101)", (data, key),
             "hostcrypt_decrypt_profile: the key profile is out of range: SEED must lie between"),
        ]
        for sql, arguments, message in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.OperationalError) as raised:
                    self.call(sql, *arguments)
                text = str(raised.exception)
                self.assertTrue(text.startswith(message), text)
                self.assertNotIn(key, text)
                self.assertNotIn("horse", text)

    def test_round_trip_of_random_values_under_random_keys(self):
        rng = random.Random(20270104)
        for _ in range(2000):
            key = bytes(rng.randrange(1, 256) for _ in range(rng.choice((3, 4, 8, 17, 64, 1100))))
            data = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 300)))
            form = rng.randrange(3)
            if form == 0:
                sql, numbers = "hostcrypt_%s(?, ?)", ()
            elif form == 1:
                sql, numbers = "hostcrypt_%s_constants(?, ?, ?, ?, ?)", (
                    rng.randrange(1, 1 << 30), rng.randrange(1, 1 << 31), rng.randrange(1, 1 << 31))
            else:
                modulus = rng.randrange(1, 1 << 31)
                sql, numbers = "hostcrypt_%s_profile(?, ?, ?, ?)", (modulus, rng.randrange(modulus + 1))
            encrypted = self.call("SELECT " + sql % "encrypt", data, key, *numbers)
            self.assertEqual(len(encrypted), len(data))
            self.assertNotIn(0, encrypted)
            self.assertEqual(self.call("SELECT " + sql % "decrypt", encrypted, key, *numbers), data)

    def test_a_key_per_row_is_measured_per_row(self):
        rows = [(b"Hello, world", key) for key in ("secret", "other key", "secret", "abc", "abc")]
        self.db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB, key TEXT)")
        self.db.executemany("INSERT INTO t (data, key) VALUES (?, ?)", rows)
        together = [r[0] for r in self.db.execute(
            "SELECT hostcrypt_encrypt(data, key) FROM t ORDER BY id")]
        apart = [connect().execute("SELECT hostcrypt_encrypt(?, ?)", row).fetchone()[0]
                 for row in rows]
        self.assertEqual(together, apart)
        self.assertEqual(together[0].hex(), "210f0ae2feb5c7e6d4cac7d9")

    def test_connections_on_threads_at_once_agree(self):
        values = [os.urandom(40).replace(b"\0", b"\1") for _ in range(2000)]
        expected = [self.call("SELECT hostcrypt_encrypt(?, 'thread key')", v) for v in values]
        results = {}

        def work(index):
            db = connect()
            results[index] = [db.execute("SELECT hostcrypt_encrypt(?, 'thread key')", (v,))
                              .fetchone()[0] for v in values]
            db.close()

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for index in range(4):
            self.assertEqual(results[index], expected)

    def test_a_value_of_megabytes(self):
        data = bytes(range(1, 256)) * 8224  # about 2 MiB
        encrypted = self.call("SELECT hostcrypt_encrypt(?, 'long value')", data)
        self.assertEqual(len(encrypted), len(data))
        self.assertEqual(self.call("SELECT hostcrypt_decrypt(?, 'long value')", encrypted), data)


if __name__ == "__main__":
    unittest.main()
