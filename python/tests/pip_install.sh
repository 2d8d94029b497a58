#!/usr/bin/env bash
# `pip install .` from the repository, offline: makes a venv with the system's site packages
# (Debian's setuptools, wheel, NumPy and mypy) in a scratch directory, installs the package
# with `pip install --no-build-isolation --no-index`, then, from outside the repository,
# imports it, checks the stubs and py.typed beside it, compiles and verifies a small exchange,
# round-trips it through a file, draws it, type-checks a script that uses it with
# `mypy --strict` (which finds the installed package's stubs by py.typed alone), and
# uninstalls it. Takes a few minutes (a Release build of the library).
#
#   python/tests/pip_install.sh        PYTHON=<interpreter> (default /usr/bin/python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$venv_python" -m pip install --no-build-isolation --no-index "$root"

cd "$work"
"$venv_python" - "$work/venv" <<'PYTHON'
import pathlib
import sys

import vandrel

venv = pathlib.Path(sys.argv[1]).resolve()
module = pathlib.Path(vandrel.__file__).resolve()
assert venv in module.parents, f"vandrel imported from {module}, not from {venv}"
for typing_file in ("__init__.pyi", "py.typed"):
    assert (module.parent / typing_file).exists(), f"no {typing_file} in the package"

topology = vandrel.Topology.c600()
transfers = [
    {"sender": 0, "count": 64, "send_address": "0x52000", "receivers": [{"tile": 736, "address": "0x80000"}]},
    {"sender": 736, "count": 64, "send_address": 0x80000, "receivers": [{"tile": 1286, "address": 0x60000}],
     "after": [0]},
]
compiled = vandrel.compile_exchange(topology, transfers)
assert vandrel.verify_exchange(topology, transfers, compiled) is None
vandrel.save_compiled("compiled.json", compiled)
assert vandrel.load_compiled("compiled.json") == compiled
assert compiled.svg().startswith("<?xml")
print(f"pip install: vandrel {vandrel.__version__} from {module}: {compiled!r}")
PYTHON

# A user's script, type-checked against the installed package alone: no MYPYPATH, nothing of
# the source tree on the path. It uses a little of every kind of name (classes, functions,
# constants, vandrel.patterns, the errors) and states the types it expects.
cat >typed_use.py <<'PYTHON'
import vandrel
from vandrel import patterns

topology: vandrel.Topology = vandrel.Topology.c600()
transfers: vandrel.TransferList = patterns.all_to_all(range(4), 16)
compiled: vandrel.CompiledExchange = vandrel.compile_exchange(topology, transfers, effort=vandrel.DEFAULT_EFFORT)
horizon: int = compiled.horizon
picture: str = compiled.svg(tiles=range(2))
violation: vandrel.Violation | None = vandrel.verify_exchange(topology, transfers, compiled)
try:
    topology.point_to_point(0, vandrel.C600_TILE_COUNT, 1)
except vandrel.ExchangeError as error:
    kind: str = error.kind
PYTHON
"$venv_python" -m mypy --strict --no-incremental --cache-dir=/dev/null typed_use.py

"$venv_python" -m pip uninstall --yes vandrel
if "$venv_python" -c "import vandrel" 2>/dev/null; then
  echo "pip install: vandrel is still importable after pip uninstall" >&2
  exit 1
fi
echo "pip install: installed, imported, compiled and uninstalled"
