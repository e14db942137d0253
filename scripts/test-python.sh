#!/usr/bin/env bash
# The Python module's tests: installs the module from this tree into a fresh virtual environment
# with the command that bindings/python/README.md gives, and runs its tests there.
#
# The environment is made with --system-site-packages: Debian's setuptools and wheel build the
# module (pip's build isolation would need a package index), and Debian's pytest, hypothesis and
# pandas run its tests; the module itself comes from the environment alone.
# HOSTCRYPT_TOOL, if set, is a hostcrypt tool that the tests exchange data with.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh python

venv=build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./bindings/python
# From the module's folder, whose package sits under src/: the tests import the installed one.
cd bindings/python
"$root/$venv/bin/python" -m pytest -q
