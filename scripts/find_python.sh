#!/usr/bin/env bash
# Prints the path of a CPython interpreter of at least the given version
# (default 3.12), or of exactly that minor version with --exact. Looks on
# PATH first, then in pyenv's installed versions. Exits 1 with a message on
# stderr when there is none.
set -euo pipefail

exact=0
if [[ "${1:-}" == "--exact" ]]; then exact=1; shift; fi
want="${1:-3.12}"
want_minor="${want#3.}"

candidates=()
for name in python3.20 python3.19 python3.18 python3.17 python3.16 python3.15 python3.14 python3.13 python3.12 python3 python; do
  if p=$(command -v "$name" 2>/dev/null); then candidates+=("$p"); fi
done
pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
for p in "$pyenv_root"/versions/3.*/bin/python3; do
  [[ -x "$p" ]] && candidates+=("$p")
done

for p in "${candidates[@]}"; do
  # A pyenv shim for a version that is not active fails here and is skipped.
  minor=$("$p" -c 'import sys; print(sys.version_info[1] if sys.implementation.name == "cpython" and sys.version_info[0] == 3 else -1)' 2>/dev/null) || continue
  if (( exact )); then
    (( minor == want_minor )) || continue
  else
    (( minor >= want_minor )) || continue
  fi
  echo "$p"
  exit 0
done

echo "error: no CPython ${want}$( ((exact)) || echo ' or later') found on PATH or under $pyenv_root/versions;" \
     "tessamorin needs CPython 3.12 or later (plain python3 here may be older)." >&2
exit 1
