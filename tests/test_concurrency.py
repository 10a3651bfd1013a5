"""Threads, sub-interpreters and fork.

- Eight Python threads calling the same functions at once get exactly the
  serial results: the same bits, the same exceptions and messages.
- Importing from a second interpreter raises ImportError from the module's
  own check (shown in a legacy sub-interpreter, where CPython's own refusal
  of single-phase modules does not apply), and CPython's check in an
  isolated one.
- A child forked after the parent priced computes the same numbers.
Child processes run with a time limit; the harness's hang detection is
itself tested.
"""
import json
import math
import os
import struct
import time

import pytest

from isolated import Hang, run_python
from stall import measure_stall
from threads import assert_threads_match_serial

NAN = float("nan")


def bits_of(value):
    if isinstance(value, dict):
        return tuple((k, bits_of(v)) for k, v in value.items())
    return struct.pack("<d", value)


def outcome(fn, args, kwargs):
    """What a call did, comparable across threads: result bits or the
    exception's type, message and cause type."""
    try:
        return ("ok", bits_of(fn(*args, **kwargs)))
    except Exception as exc:  # noqa: BLE001 - every outcome is compared
        return ("raised", type(exc).__name__, str(exc), type(exc.__cause__).__name__)


class Yielding:
    """A float argument whose conversion lets other threads run: another
    call of the same function starts and finishes in the middle of this
    one's argument conversion."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        time.sleep(0)
        return self.value


def workload(tm):
    """Calls of every scalar entry point: a grid of valid markets plus
    every kind of failure."""
    bs, b76, mt = tm.black_scholes, tm.black76, tm.merton
    calls = []
    for s in (50.0, 99.5, 100.0, 180.0):
        for sigma in (0.05, 0.2, 1.3):
            for t in (0.01, 1.0, 7.5):
                m5, m6 = (s, 100.0, t, 0.03, sigma), (s, 100.0, t, 0.03, 0.01, sigma)
                calls += [
                    (bs.call_price, m5, {}), (bs.put_price, m5, {}),
                    (bs.greeks, m5, {"is_call": s < 100}),
                    (b76.call_price, m5, {}), (b76.put_price, m5, {}), (b76.greeks, m5, {}),
                    (mt.call_price, m6, {}), (mt.put_price, m6, {}),
                    (mt.greeks, m6, {"is_call": False}),
                ]
                price = tm.black_scholes.call_price(*m5)
                calls += [(bs.implied_volatility, (price, s, 100.0, t, 0.03), {}),
                          (b76.implied_volatility, (price, s, 100.0, t, 0.03), {}),
                          (mt.implied_volatility, (price, s, 100.0, t, 0.03, 0.01), {})]
    calls += [
        (bs.call_price, (Yielding(95.0), 100.0, Yielding(0.5), 0.05, Yielding(0.3)), {}),
        (mt.greeks, (Yielding(105.0), 100.0, 2.0, 0.01, Yielding(0.04), 0.25), {"is_call": False}),
        (b76.implied_volatility, (Yielding(7.5), 100.0, 100.0, 1.0, 0.05), {}),
        (bs.put_price, (Yielding(-3.0), 100.0, 1.0, 0.05, Yielding("x")), {}),
        (bs.call_price, (-1.0, 100.0, 1.0, 0.05, 0.2), {}),
        (bs.call_price, ("x", 100.0, 1.0, 0.05, 0.2), {}),
        (bs.call_price, (10 ** 400, 100.0, 1.0, 0.05, 0.2), {}),
        (bs.greeks, (100.0, 100.0, 1.0, 0.05, 0.2, None), {}),
        (mt.put_price, (100.0, 100.0, 1.0, 0.05, 3.0, 0.2), {}),
        (b76.call_price, (100.0, 100.0), {}),
        (bs.implied_volatility, (4.0, 100.0, 100.0, 1.0, 0.05), {}),
        (bs.implied_volatility, (120.0, 100.0, 100.0, 1.0, 0.05), {}),
        (mt.implied_volatility, (NAN, 100.0, 100.0, 1.0, 0.05, 0.0), {}),
    ]
    return calls


@pytest.mark.threaded
def test_threads_get_serial_results(tm):
    calls = workload(tm)
    serial = [outcome(*c) for c in calls]
    assert any(o[0] == "raised" for o in serial) and any(o[0] == "ok" for o in serial)

    assert_threads_match_serial(calls, outcome, rounds=5, stride=7)


# --- sub-interpreters --------------------------------------------------------

SUBINTERPRETER = r'''
import json, os
import tessamorin  # the main interpreter imports first

read_end, write_end = os.pipe()
code = f"""
import os
try:
    import tessamorin
    text = "imported"
except ImportError as exc:
    text = "ImportError: " + str(exc)
except BaseException as exc:
    text = type(exc).__name__ + ": " + str(exc)
os.write({write_end}, text.encode())
"""

def run(config):
    try:
        import _interpreters  # CPython 3.13+
    except ModuleNotFoundError:
        _interpreters = None
    if _interpreters is not None:
        iid = _interpreters.create(config)
        try:
            failure = _interpreters.exec(iid, code)
            assert failure is None, failure
        finally:
            _interpreters.destroy(iid)
    else:
        import _xxsubinterpreters  # CPython 3.12
        iid = _xxsubinterpreters.create(isolated=(config == "isolated"))
        try:
            _xxsubinterpreters.run_string(iid, code)
        finally:
            _xxsubinterpreters.destroy(iid)
    return os.read(read_end, 4096).decode()

try:
    import _interpreters
except ModuleNotFoundError:
    try:
        import _xxsubinterpreters
    except ModuleNotFoundError:
        print(json.dumps(None))
        raise SystemExit
print(json.dumps({"legacy": run("legacy"), "isolated": run("isolated")}))
'''


@pytest.fixture(scope="module")
def subinterpreter_imports():
    proc = run_python(SUBINTERPRETER, timeout=120)
    assert proc.returncode == 0, proc.stderr
    found = json.loads(proc.stdout)
    if found is None:
        pytest.skip("this CPython has no sub-interpreter module")
    return found


@pytest.mark.threaded
def test_legacy_subinterpreter_import_raises_our_import_error(subinterpreter_imports):
    # A legacy sub-interpreter does not refuse single-phase modules, so the
    # module's initialisation runs and its own check refuses the second
    # interpreter.
    assert subinterpreter_imports["legacy"] == (
        "ImportError: tessamorin does not support sub-interpreters: it can only be imported "
        "by the interpreter that imported it first")


def test_isolated_subinterpreter_import_is_refused(subinterpreter_imports):
    # An isolated sub-interpreter refuses single-phase modules before their
    # initialisation runs: CPython's own message.
    text = subinterpreter_imports["isolated"]
    assert text.startswith("ImportError: ") and "tessamorin" in text


# --- fork ------------------------------------------------------------------------

FORK = r'''
import os, struct, sys
import tessamorin
from tessamorin import black_scholes, merton

def figures():
    values = [black_scholes.call_price(100.0, k, 1.0, 0.05, 0.2) for k in range(60, 140)]
    values += list(merton.greeks(100.0, 95.0, 0.5, 0.05, 0.02, 0.3, False).values())
    values.append(black_scholes.implied_volatility(values[40], 100.0, 100.0, 1.0, 0.05))
    return struct.pack(f"<{len(values)}d", *values)

parent = figures()
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    try:
        data = figures()
        os.write(write_end, data)
        os._exit(0)
    finally:
        os._exit(1)
os.close(write_end)
child = b""
while chunk := os.read(read_end, 65536):
    child += chunk
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
assert child == parent, "child's figures differ"
print("ok", len(parent) // 8)
'''


@pytest.mark.threaded
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_prices_like_its_parent():
    proc = run_python(FORK, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[0] == "ok"


def test_harness_reports_a_hanging_child():
    with pytest.raises(Hang):
        run_python("import time; print('started', flush=True); time.sleep(60)", timeout=1.0)


# --- other threads keep running --------------------------------------------------

@pytest.mark.threaded
def test_other_threads_run_during_a_long_scalar_workload(tm, request):
    bs = tm.black_scholes

    def work(notes):
        # Python code between the calls hands the GIL over every switch
        # interval; each native call holds it for about a microsecond. The
        # loop ends once the ticker has taken a few notes, or after
        # 100,000 calls.
        first = notes()
        total = 0.0
        for _ in range(2000):
            for k in range(80, 130):
                total += bs.call_price(100.0, float(k), 1.0, 0.05, 0.2)
            if notes() - first >= 3:
                break
        return total

    result = measure_stall(work)
    assert result.ticks >= 1
    assert math.isfinite(result.result)
    request.node.user_properties.append(("worst_stall_seconds", result.worst_gap))
