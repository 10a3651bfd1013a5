"""Prices many European options in one call and prints options per second.

Ten million Black-Scholes calls by default (about 400 MB of inputs); pass
--n for another size. Above TESSAMORIN_PARALLEL_THRESHOLD elements (default
10000) the batch runs on every core with the GIL released.

    python examples/throughput.py            # 10^7 options
    python examples/throughput.py --n 100000
"""
import argparse
import os
import time

import numpy as np

from tessamorin import black_scholes, merton


def rate(n: int, seconds: float) -> str:
    return f"{n / seconds:,.0f} options/s" if seconds > 0 else "too fast to time"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=10_000_000, help="number of options (default 10^7)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per function; the best is shown")
    args = parser.parse_args()
    n = args.n

    rng = np.random.default_rng(0)
    spots = rng.uniform(50.0, 150.0, n)
    strikes = rng.uniform(50.0, 150.0, n)
    times = rng.uniform(0.05, 2.0, n)
    rates = rng.uniform(0.0, 0.08, n)
    yields = rng.uniform(0.0, 0.04, n)
    sigmas = rng.uniform(0.1, 0.6, n)
    print(f"{n:,} options, {os.cpu_count()} CPUs, parallel threshold "
          f"{os.environ.get('TESSAMORIN_PARALLEL_THRESHOLD', '10000 (default)')}")

    cases = [
        ("black_scholes.call_price_batch", lambda: black_scholes.call_price_batch(spots, strikes, times, rates, sigmas)),
        ("black_scholes.put_price_batch", lambda: black_scholes.put_price_batch(spots, strikes, times, rates, sigmas)),
        ("merton.call_price_batch", lambda: merton.call_price_batch(spots, strikes, times, rates, yields, sigmas)),
    ]
    for name, run in cases:
        best = float("inf")
        for _ in range(args.repeat):
            start = time.perf_counter()
            result = run()
            best = min(best, time.perf_counter() - start)
        assert len(result) == n
        print(f"{name:34} {best:8.3f} s  {rate(n, best)}")


if __name__ == "__main__":
    main()
