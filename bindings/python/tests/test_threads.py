"""Threads transforming at once: one Key shared by all, batches that release the GIL, one-shot
calls beside them, and errors raised in one thread while the others go on."""

import random
import threading

import hostcrypt

THREADS = 8


def run_together(work):
    """Runs work(i) in THREADS threads started at once; returns what each raised, if anything."""
    start = threading.Barrier(THREADS)
    failures = [None] * THREADS

    def body(i):
        try:
            start.wait()
            work(i)
        except BaseException as error:  # reported to the test, whatever it is
            failures[i] = error

    threads = [threading.Thread(target=body, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def test_threads_sharing_a_key_get_the_bytes_one_thread_gets():
    rng = random.Random(11)
    shared = hostcrypt.Key(b"shared key")
    # Short fields and long ones (the GIL is released for the groups), and Nones.
    batches = [[None if j % 9 == 0 else rng.randbytes(rng.choice([5, 24, 300, 70000]))
                .replace(b"\0", b"\x01") for j in range(120)] for _ in range(THREADS)]
    expected = [[None if v is None else shared.crypt(v) for v in batch] for batch in batches]

    def work(i):
        for round in range(10):
            assert shared.crypt_many(batches[i]) == expected[i]
            assert shared.crypt_many(batches[(i + round) % THREADS]) == expected[
                (i + round) % THREADS]
            value = batches[i][1]
            assert hostcrypt.crypt(value, b"shared key") == expected[i][1]

    assert run_together(work) == [None] * THREADS


def test_a_failing_batch_fails_only_its_own_thread():
    key = hostcrypt.Key(b"shared key")
    good = [b"x" * 20000] * 50
    bad = good[:30] + [b"zero\0"] + good[30:]
    want = key.crypt_many(good)

    def work(i):
        if i % 2:
            try:
                key.crypt_many(bad)
            except hostcrypt.DataError as error:
                assert (error.index, error.offset) == (30, 4)
            else:
                raise AssertionError("the zero byte went through")
        else:
            for _ in range(5):
                assert key.crypt_many(good) == want

    assert run_together(work) == [None] * THREADS


def test_a_bytearray_in_a_batch_is_pinned_against_other_threads():
    """Other threads may try to resize a value while a batch holds it: they are refused
    (BufferError) or wait; the batch never reads freed memory."""
    key = hostcrypt.Key(b"shared key")
    values = [bytearray(b"v" * 50000) for _ in range(20)]
    stop = threading.Event()

    def resize():
        while not stop.is_set():
            for value in values:
                try:
                    if len(value) == 50000:
                        value.extend(b"w")
                    else:
                        del value[50000:]
                except BufferError:
                    pass

    # What a value may be at the moment the batch pins it: as made, or with the resizer's byte.
    possible = {key.crypt(b"v" * 50000), key.crypt(b"v" * 50000 + b"w")}
    resizer = threading.Thread(target=resize)
    resizer.start()
    try:
        for _ in range(30):
            assert set(key.crypt_many(values)) <= possible
    finally:
        stop.set()
        resizer.join()
