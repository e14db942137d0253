"""Builds the hostcrypt module: the C API's archive with the repository's CMake, then the
extension linked with it, so that the module needs no hostcrypt library at run time.

HOSTCRYPT_BUILD_DIR names a CMake build tree of this repository to take the archive from (one
of the README's builds, say build/native); without it the archive is built in build/python.
HOSTCRYPT_JOBS sets the build's parallel jobs (default: the processors, at most 6).
"""

import os
import re
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
HEADER = ROOT / "api" / "hostcrypt.h"

if not HEADER.is_file():
    raise SystemExit(
        "setup.py: bindings/python builds from a checkout of hostcrypt: "
        f"{HEADER} is missing"
    )


def version():
    match = re.search(r'#define HOSTCRYPT_VERSION "([^"]+)"', HEADER.read_text())
    if match is None:
        raise SystemExit(f"setup.py: no HOSTCRYPT_VERSION in {HEADER}")
    return match.group(1)


class BuildWithCApi(build_ext):
    """Builds the hostcrypt_static target first and links the extension with it."""

    def run(self):
        # The compiler's options are not among what setuptools compares: compile afresh, a
        # matter of seconds, rather than link objects built with other options.
        self.force = True
        archive = self.build_archive()
        for extension in self.extensions:
            extension.extra_objects.append(str(archive))
            # The archive's objects depend on the archive's own files: relink when it changes.
            extension.depends.append(str(archive))
        super().run()

    def build_archive(self):
        given = os.environ.get("HOSTCRYPT_BUILD_DIR")
        tree = Path(given).resolve() if given else ROOT / "build" / "python"
        if not (tree / "CMakeCache.txt").is_file():
            if given:
                raise SystemExit(f"setup.py: HOSTCRYPT_BUILD_DIR={given} is not a CMake build tree")
            self.spawn([
                "cmake", "-S", str(ROOT), "-B", str(tree),
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                "-DHOSTCRYPT_LIBRARY=OFF", "-DHOSTCRYPT_TESTS=OFF", "-DHOSTCRYPT_BENCH=OFF",
            ])
        jobs = os.environ.get("HOSTCRYPT_JOBS") or str(min(os.cpu_count() or 1, 6))
        self.spawn(["cmake", "--build", str(tree), "--target", "hostcrypt_static",
                    "--parallel", jobs])
        archive = tree / "api" / "libhostcrypt.a"
        if not archive.is_file():
            raise SystemExit(f"setup.py: the build made no {archive}")
        return archive


extension = Extension(
    "hostcrypt._hostcrypt",
    sources=[str(path.relative_to(HERE)) for path in sorted((HERE / "ext").glob("*.c"))],
    include_dirs=[str(ROOT / "api")],
    define_macros=[("PY_SSIZE_T_CLEAN", None)],
    depends=[str(path) for path in (HERE / "ext").glob("*.h")] + [str(HEADER)],
    extra_compile_args=[
        "-std=c11", "-Wall", "-Wextra", "-Werror", "-Wno-missing-field-initializers",
        # The module exports PyInit__hostcrypt alone.
        "-fvisibility=hidden",
    ],
    # The archive holds C++ (the constants files' reader): its runtime comes from the system.
    # Its symbols stay inside the module, so another copy of the library loaded in the same
    # process can neither take their place nor clash with them.
    libraries=["stdc++", "m"],
    extra_link_args=["-Wl,--exclude-libs,ALL"],
)

setup(
    name="hostcrypt",
    version=version(),
    description="The keyed byte transform behind the host's ENCRYPT and DECRYPT",
    long_description=(HERE / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    license="MIT",
    python_requires=">=3.11",
    package_dir={"": "src"},
    packages=["hostcrypt"],
    package_data={"hostcrypt": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildWithCApi},
    zip_safe=False,
)
