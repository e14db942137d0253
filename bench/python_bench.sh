#!/usr/bin/env bash
# The Python module's benchmark (bench/python_bench.py), set up from this tree: installs the
# module into build/python-bench-venv as bindings/python/README.md says, builds libhostcrypt.so.1
# in the CMake tree the module's archive came from (the same objects, for the C API's figure),
# and runs the benchmark. Arguments go to python_bench.py (--values, --size, --rounds).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh python
venv=build/python-bench-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./bindings/python
tree=${HOSTCRYPT_BUILD_DIR:-build/python}
jobs=$(nproc)
cmake --build "$tree" --target hostcrypt_shared --parallel "$((jobs < 6 ? jobs : 6))" >/dev/null
"$venv/bin/python" bench/python_bench.py --library "$tree/api/libhostcrypt.so.1" "$@"
