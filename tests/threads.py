"""Many Python threads running the same calls at once, compared with a
serial run of those calls."""
import sys
import threading

THREADS = 8


def assert_threads_match_serial(calls, outcome, rounds, stride, threads=THREADS):
    """Runs every call `rounds` times in each of `threads` threads started
    together, thread i walking the calls from position i * stride so that
    different functions and paths run side by side, with the interpreter
    switching threads as often as it can. Every outcome must equal the
    serial one."""
    serial = [outcome(*c) for c in calls]
    barrier = threading.Barrier(threads)
    results = [None] * threads
    failures = []

    def worker(index):
        try:
            barrier.wait()
            start = (index * stride) % max(len(calls), 1)
            order = list(range(start, len(calls))) + list(range(start))
            results[index] = [{i: outcome(*calls[i]) for i in order} for _ in range(rounds)]
        except BaseException as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
        for th in pool:
            th.start()
        for th in pool:
            th.join()
    finally:
        sys.setswitchinterval(old)

    assert not failures, failures
    for got in results:
        for per_round in got:
            assert [per_round[i] for i in range(len(calls))] == serial
    return serial
