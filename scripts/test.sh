#!/usr/bin/env bash
# Builds the abi3 wheel once, installs that same wheel into a fresh venv for
# every CPython 3.12+ minor version on this machine (3.12 and 3.13 here), and
# runs the whole test suite under each. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

build_py=$(scripts/find_python.sh 3.12)
rm -rf dist
"$build_py" -m venv .venv-build
.venv-build/bin/python -m pip install -q --upgrade pip
.venv-build/bin/python -m pip wheel -q --no-deps -w dist .
wheel=$(ls dist/tessamorin-*-cp312-abi3-*.whl)
echo "built $wheel"

ran=0
for minor in 12 13 14 15; do
  py=$(scripts/find_python.sh --exact "3.$minor" 2>/dev/null) || continue
  venv=".venv-test-3.$minor"
  rm -rf "$venv"
  "$py" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q "${wheel}[test]"
  echo "=== tests under $("$venv/bin/python" -c 'import sys; print(sys.version.split()[0])') ==="
  # Run from tests/ so the installed wheel, not the source tree, is imported.
  (cd tests && "../$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" .)
  ran=$((ran + 1))
done
if (( ran == 0 )); then
  echo "error: no CPython 3.12+ interpreter to test with" >&2
  exit 1
fi
