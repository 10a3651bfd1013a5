"""Batch functions under threads and fork.

- Eight Python threads calling the batch functions at once get exactly the
  serial results, with some batches on the pool and others sequential, and
  the European ones running without the GIL side by side.
- Another Python thread keeps running while a long European batch runs
  (the worst stall is recorded, not asserted).
- A child forked after the pool ran computes the parent's bits, and more
  than one of its threads does the work.
"""
import math
import os
import time

import numpy as np
import pytest

from isolated import run_python
from stall import measure_stall
from threads import assert_threads_match_serial

pa = pytest.importorskip("pyarrow")

ENV = "TESSAMORIN_PARALLEL_THRESHOLD"


def as_bits(result):
    if isinstance(result, dict):
        return tuple((k, as_bits(v)) for k, v in result.items())
    if isinstance(result, tuple):
        return (as_bits(result[0]), repr(result[1]))
    return np.asarray(result, dtype=np.float64).tobytes()


def outcome(fn, args, kwargs):
    try:
        return ("ok", as_bits(fn(*args, **kwargs)))
    except Exception as exc:  # noqa: BLE001 - every outcome is compared
        return ("raised", type(exc).__name__, str(exc))


class YieldingList:
    """An array argument whose conversion (the tolist route) lets other
    threads run in the middle of the call's conversions."""

    def __init__(self, values):
        self.values = list(values)

    def tolist(self):
        time.sleep(0)
        return self.values


def batch_workload(tm):
    """Calls of every batch function, long (pool) and short (sequential),
    with Arrow, NumPy and list inputs, plus failures of each family."""
    bs, am, mu = tm.black_scholes, tm.american, tm.market_utils
    rng = np.random.default_rng(88)
    calls = []
    for n in (3, 300):
        s, k = rng.uniform(50, 150, n), rng.uniform(50, 150, n)
        t, r, sigma = rng.uniform(0.05, 3, n), rng.uniform(-0.02, 0.08, n), rng.uniform(0.1, 0.6, n)
        prices = np.asarray(bs.call_price_batch(s, k, t, r, sigma))
        flags = rng.uniform(size=n) < 0.7
        cfg = mu.PricingConfig.with_config(0.2, "log_and_continue", "swap_and_continue")
        calls += [
            (bs.call_price_batch, (pa.array(s), k, t, r, sigma), {}),
            (bs.put_price_batch, (s, k[::-1].copy(), t, 0.01, sigma), {}),
            (bs.greeks_batch, (s, k, t, r, sigma), {"is_call": False}),
            (bs.implied_volatility_batch, (prices, s, k, t, r, pa.array(flags)), {}),
            (am.exercise_boundary_batch, (k, t, r, 0.02, sigma), {}),
            (mu.mid_price_batch_with_metrics, (s, k, cfg), {}),
            (mu.weighted_mid_price_batch, (s, s * 1.01, k, k), {}),
            (mu.spread_pct_batch, (s, k), {}),
        ]
        if n < 100:  # the American batches are costly per element
            calls += [
                (am.put_price_batch, (list(s), k, t, r, 0.01, sigma), {}),
                (am.greeks_batch, (s, k, t, r, 0.01, sigma), {"is_calls": False}),
                (am.implied_volatility_batch, (prices, s, k, t, r, 0.0), {}),
            ]
    calls += [
        (bs.put_price_batch, (YieldingList([90.0, 110.0]), 100.0, YieldingList([1.0]), 0.05, 0.2), {}),
        (bs.implied_volatility_batch, (YieldingList([5.0, 9.0]), 100.0, 100.0, 1.0, 0.05,
                                       YieldingList([True, False])), {}),
        (bs.call_price_batch, (np.array([100.0, -1.0]), 100.0, 1.0, 0.05, 0.2), {}),
        (bs.greeks_batch, (np.ones(3), np.ones(2), 1.0, 0.05, 0.2), {}),
        (bs.implied_volatility_batch, (np.ones(3), 1.0, 1.0, 1.0, 0.05, np.array([1, 0])), {}),
        (bs.call_price_batch, ([1.0], 100.0, 1.0, 0.05, 0.2), {}),
        (am.call_price_batch, ([100.0, 0.0], 100.0, 1.0, 0.05, 0.0, 0.2), {}),
        (am.call_price_batch, (np.ones(2), np.ones(3), 1.0, 0.05, 0.0, 0.2), {}),
        (mu.mid_price_batch, (np.arange(6.0)[::2], [1.0]), {}),
        (mu.spread_batch, ([1.0, 2.0, 3.0], [1.0, 2.0]), {}),
    ]
    return calls


@pytest.mark.threaded
def test_threads_get_serial_results(tm, monkeypatch):
    # Batches of 300 go to the pool, batches of 3 run on the calling thread.
    monkeypatch.setenv(ENV, "64")
    calls = batch_workload(tm)
    serial = [outcome(*c) for c in calls]
    assert sum(o[0] == "raised" for o in serial) == 8

    assert_threads_match_serial(calls, outcome, rounds=3, stride=3)


@pytest.mark.threaded
@pytest.mark.parametrize("threshold", ["10000", "18446744073709551615"], ids=["pool", "sequential"])
def test_other_threads_run_during_a_long_european_batch(tm, monkeypatch, request, threshold):
    # The GIL is released for the computation on either path: the ticker
    # takes notes while the batch runs. Each call is long enough (a few
    # tens of milliseconds) that a batch holding the GIL would show as one
    # gap without notes; the loop ends once the ticker has been seen, or
    # after 20 calls.
    monkeypatch.setenv(ENV, threshold)
    x = np.linspace(50.0, 150.0, 1_000_000)

    def work(notes):
        first = notes()
        for _ in range(20):
            out = tm.black_scholes.implied_volatility_batch(x * 0.1, x, 100.0, 1.0, 0.0, True)
            if notes() - first >= 3:
                break
        return out

    result = measure_stall(work)
    assert result.ticks >= 1
    assert len(result.result) == len(x)
    request.node.user_properties.append(("worst_stall_seconds", result.worst_gap))


FORK_POOL = r'''
import os, sys
import numpy as np
import tessamorin as tm

os.environ["TESSAMORIN_PARALLEL_THRESHOLD"] = "1"
x = np.linspace(50.0, 150.0, 400_000)

def batch():
    out = tm.black_scholes.implied_volatility_batch(x * 0.1, x, 100.0, 1.0, 0.0, True)
    return np.asarray(out).tobytes()

def cpu_ticks_per_thread():
    """utime + stime of every thread of this process, in clock ticks."""
    ticks = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        ticks[int(tid)] = int(fields[11]) + int(fields[12])
    return ticks

parent = batch()  # the pool exists and has run
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    code = 1
    try:
        main = os.getpid()
        before = cpu_ticks_per_thread()
        same = True
        helpers = 0
        # Until a thread other than the caller has spent CPU time on the
        # batches (at most 30 batches: a bound by count, not by time).
        for _ in range(30):
            same = same and batch() == parent
            after = cpu_ticks_per_thread()
            helpers = sum(1 for tid, t in after.items()
                          if tid != main and t > before.get(tid, 0))
            if helpers:
                break
        os.write(write_end, f"{int(same)} {helpers} {len(after)}".encode())
        code = 0
    finally:
        os._exit(code)
os.close(write_end)
report = b""
while chunk := os.read(read_end, 4096):
    report += chunk
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
# The parent's pool still works after the fork.
assert batch() == parent
print(report.decode(), len(os.sched_getaffinity(0)))
'''


@pytest.mark.threaded
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_computes_on_several_threads(request):
    proc = run_python(FORK_POOL, timeout=120)
    assert proc.returncode == 0, proc.stderr
    same, helpers, threads, cpus = map(int, proc.stdout.split())
    assert same == 1
    request.node.user_properties += [("child_threads", threads), ("child_helper_threads", helpers)]
    if cpus >= 2:
        assert helpers >= 1, proc.stdout
