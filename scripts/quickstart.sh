#!/usr/bin/env bash
# Builds and installs tessamorin into .venv, then prices a small option chain.
set -euo pipefail
cd "$(dirname "$0")/.."
py=$(scripts/find_python.sh 3.12)
"$py" -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q .
.venv/bin/python examples/option_chain.py
