"""Runs Python code in a child interpreter with a time limit, for tests that
may crash or hang the process they run in (sub-interpreters, fork)."""
import subprocess
import sys
import textwrap


class Hang(AssertionError):
    """The child did not finish within its time limit (it was killed)."""


def run_python(code, timeout=60.0):
    """Runs `code` with this interpreter in a fresh process and returns the
    CompletedProcess (text output). A child still running after `timeout`
    seconds is killed and reported as Hang, with what it printed so far."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as exc:
        out = exc.stdout.decode() if isinstance(exc.stdout, bytes) else (exc.stdout or "")
        err = exc.stderr.decode() if isinstance(exc.stderr, bytes) else (exc.stderr or "")
        raise Hang(f"child still running after {timeout} s\nstdout:\n{out}\nstderr:\n{err}") from None
