"""The committed keystream vectors, read strictly."""

from dataclasses import dataclass
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]
# The keystream's committed vectors: the one place that names their file.
VECTOR_FILE = REPOSITORY / "tests" / "transform" / "keystream" / "vectors.txt"


@dataclass(frozen=True)
class Vector:
    line: int
    name: str
    function: str  # "C": CryptBuffer (ENCRYPT's own), "A": ApplyKeystream (even short keys)
    key: bytes  # as stored: a zero byte among them ends the key
    data: bytes
    expected: bytes


def _hex(field, line):
    if field == "-":
        return b""
    try:
        return bytes.fromhex(field)
    except ValueError:
        raise AssertionError(f"{VECTOR_FILE}:{line}: not hex: {field[:40]!r}") from None


def read_vectors(path=VECTOR_FILE):
    """Every vector of the file. A line that is neither a comment nor a vector fails the read:
    a damaged file must not pass as fewer vectors."""
    vectors = []
    for number, text in enumerate(path.read_text(encoding="ascii").splitlines(), start=1):
        if not text or text.startswith("#"):
            continue
        fields = text.split("|")
        assert len(fields) == 5 and fields[1] in ("C", "A"), f"{path}:{number}: not a vector"
        name, function, key, data, expected = fields
        vectors.append(Vector(number, name, function, _hex(key, number), _hex(data, number),
                              _hex(expected, number)))
    assert vectors, f"{path} holds no vectors"
    return vectors
