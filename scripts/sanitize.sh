#!/usr/bin/env bash
# Builds the extension with sanitizers, each into a venv of its own, and runs
# the tests under them. Not part of CI (the instrumented suite is slower).
#
#   bash scripts/sanitize.sh [address|thread|all] [pytest args...]
#
# address: AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite.
#   The interpreter is not instrumented, so libasan is preloaded, with
#   libstdc++ right after it: the interpreter does not link the C++ runtime,
#   and ASan's __cxa_throw interceptor resolves the real function only at
#   start-up (without it, the first C++ exception aborts with "CHECK failed:
#   real___cxa_throw != 0"). And
#   PYTHONMALLOC=malloc routes every Python object through the sanitizer's
#   allocator: an extra Py_DECREF becomes a reported use-after-free instead
#   of a silent corruption. Leak detection stays on with a short suppression
#   file for what the interpreter and NumPy keep until exit
#   (scripts/sanitize/lsan.supp).
# thread: ThreadSanitizer over the threaded tests.
# Any report makes the run fail (sanitizer errors abort the process).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-all}"
[[ $# -gt 0 ]] && shift
case "$mode" in address|thread|all) ;; *) echo "usage: $0 [address|thread|all] [pytest args...]" >&2; exit 2 ;; esac

py=$(scripts/find_python.sh 3.12)
cxx="${CXX:-c++}"
supp="$PWD/scripts/sanitize"

# Builds and installs the instrumented extension (and the test extra) into
# .venv-sanitize-$1; prints the venv's python.
install_instrumented() {
  local kind="$1" venv=".venv-sanitize-$1"
  [[ -x "$venv/bin/python" ]] || "$py" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip >&2
  "$venv/bin/python" -m pip install -q ".[test]" \
    -C cmake.define.TESSAMORIN_SANITIZE="$kind" \
    -C cmake.build-type=RelWithDebInfo \
    -C build-dir="build/sanitize-$kind" >&2
  echo "$PWD/$venv/bin/python"
}

status=0

# AddressSanitizer and ThreadSanitizer reports go to files, one per process:
# a report that aborts the process would otherwise be lost with pytest's
# capture of its standard error. UndefinedBehaviorSanitizer (a runtime of
# its own here) ignores log_path, so pytest captures at the level of
# sys.stdout / sys.stderr only (--capture=sys) and native reports reach the
# real standard error.
reports_dir() {
  local dir="$PWD/build/sanitize-reports/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  echo "$dir"
}

# Prints every report written under $1; fails when there is one.
check_reports() {
  local found=0 f
  for f in "$1"/*; do
    [[ -s "$f" ]] || continue
    found=1
    echo "--- $f"
    cat "$f"
  done
  if (( found )); then
    echo "sanitizer reports above" >&2
    return 1
  fi
  echo "no sanitizer report"
}

if [[ "$mode" == address || "$mode" == all ]]; then
  python=$(install_instrumented address)
  reports=$(reports_dir address)
  echo "=== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite ==="
  (cd tests && \
    LD_PRELOAD="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libstdc++.so)" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
    "$python" -m pytest -q -p no:cacheprovider --capture=sys "$@" .) || status=1
  check_reports "$reports" || status=1
fi

if [[ "$mode" == thread || "$mode" == all ]]; then
  python=$(install_instrumented thread)
  reports=$(reports_dir thread)
  echo "=== ThreadSanitizer: threaded tests ==="
  (cd tests && \
    LD_PRELOAD="$("$cxx" -print-file-name=libtsan.so)" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan" \
    "$python" -m pytest -q -p no:cacheprovider --capture=sys -m threaded "$@" .) || status=1
  check_reports "$reports" || status=1
fi

exit "$status"
