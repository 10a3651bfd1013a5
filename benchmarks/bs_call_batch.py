"""Speed of the Black-Scholes call batch at n = 10^6.

Prints two ratios:
  sequential / plain  the batch entry point on the calling thread against a
                      plain C++ loop over raw arrays (benchmarks/plain_loop.cpp,
                      compiled here with the extension's flags), for the whole
                      call and for the batch loop alone (the call less its
                      conversion and validation, timed separately); target
                      <= 1.1 for the loop
  parallel speed-up   sequential time over pool time; target >= 1.8 on two
                      cores

Run from the repository root after `pip install .`:
    python benchmarks/bs_call_batch.py [n]
Times are the best of several runs; the machine should be otherwise idle.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import tessamorin as tm

ROOT = pathlib.Path(__file__).resolve().parent.parent
ENV = "TESSAMORIN_PARALLEL_THRESHOLD"


def plain_loop_ns(n, repeats):
    with tempfile.TemporaryDirectory() as tmp:
        exe = pathlib.Path(tmp) / "plain_loop"
        cxx = os.environ.get("CXX", "c++")
        # The extension's release flags: -O3, no FMA contraction.
        subprocess.run([cxx, "-std=c++23", "-O3", "-DNDEBUG", "-ffp-contract=off",
                        "-fno-fast-math", f"-I{ROOT / 'core' / 'src'}",
                        str(ROOT / "benchmarks" / "plain_loop.cpp"), "-o", str(exe)], check=True)
        out = subprocess.run([str(exe), str(n), str(repeats)], check=True, capture_output=True,
                             text=True).stdout.split()
        return float(out[0])


def best_ns(call, repeats, n):
    call()  # warm-up: pool start, first import of arro3
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter_ns()
        call()
        best = min(best, time.perf_counter_ns() - start)
    return best / n


def batch_ns(inputs, threshold, repeats):
    os.environ[ENV] = threshold
    return best_ns(lambda: tm.black_scholes.call_price_batch(*inputs), repeats, len(inputs[0]))


def validation_ns(inputs, repeats):
    """Conversion and validation alone: the last rate is out of range, so
    every element of all five arrays is checked and nothing is computed."""
    os.environ[ENV] = "18446744073709551615"  # validated on the calling thread
    rates = inputs[3].copy()
    rates[-1] = 2.0
    bad = (*inputs[:3], rates, inputs[4])

    def call():
        try:
            tm.black_scholes.call_price_batch(*bad)
        except Exception:
            pass

    return best_ns(call, repeats, len(inputs[0]))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    repeats = 15
    x = np.arange(n, dtype=np.float64) / n  # the inputs of plain_loop.cpp
    inputs = (50.0 + 100.0 * x, np.full(n, 100.0), 0.1 + 2.0 * x, np.full(n, 0.05), 0.1 + 0.5 * x)
    plain = plain_loop_ns(n, repeats)
    sequential = batch_ns(inputs, "18446744073709551615", repeats)
    parallel = batch_ns(inputs, "0", repeats)
    checks = validation_ns(inputs, repeats)
    print(f"n = {n}, {os.cpu_count()} hardware threads")
    print(f"plain C++ loop      {plain:8.2f} ns/element")
    print(f"batch, sequential   {sequential:8.2f} ns/element")
    print(f"batch, parallel     {parallel:8.2f} ns/element")
    print(f"  of which validation {checks:6.2f} ns/element (five arrays checked before the loop)")
    print(f"sequential / plain  {sequential / plain:8.3f}   whole call")
    print(f"loop / plain        {(sequential - checks) / plain:8.3f}   batch loop alone (target <= 1.1)")
    print(f"parallel speed-up   {sequential / parallel:8.3f}   (target >= 1.8)")


if __name__ == "__main__":
    main()
