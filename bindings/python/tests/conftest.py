"""What the module's tests share: the committed vectors, the tool of a build of this tree, and
one setting for hypothesis, so that every run tries the same examples."""

import os
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings
from hypothesis.configuration import set_hypothesis_home_dir

from vector_file import REPOSITORY, read_vectors

# The same examples on every run (no flaky test), no example database, and no limit on the time
# an example takes (the machine may be busy). What hypothesis keeps (its table of characters)
# goes to the build tree, not the source tree.
set_hypothesis_home_dir(str(REPOSITORY / "build" / "python-hypothesis"))
settings.register_profile(
    "hostcrypt",
    derandomize=True,
    database=None,
    deadline=None,
    max_examples=150,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile("hostcrypt")


@pytest.fixture(scope="session")
def vectors():
    return read_vectors()


@pytest.fixture(scope="session")
def tool():
    """The hostcrypt tool of a build of this tree (HOSTCRYPT_TOOL), for checks against it."""
    path = os.environ.get("HOSTCRYPT_TOOL")
    if not path:
        pytest.skip("HOSTCRYPT_TOOL names no hostcrypt tool (scripts/test.sh sets it)")
    return Path(path)
