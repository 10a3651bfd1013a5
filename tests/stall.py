"""How long other Python threads wait while a call runs.

A ticker thread wakes every `interval` seconds and notes the time; while
`work()` runs on the calling thread, the longest gap between two notes is
the worst stall another thread saw, and the number of notes taken says
whether it ran at all. A call that keeps the GIL for its whole duration
shows no note during it and a gap as long as the call; a call that
releases the GIL (or Python code, which hands the GIL over every switch
interval) lets the ticker keep going.
"""
import threading
import time
from dataclasses import dataclass


@dataclass
class Stall:
    ticks: int          # notes the ticker took while work() ran
    worst_gap: float    # longest time between two notes, in seconds
    result: object      # what work() returned


def measure_stall(work, interval=0.0005):
    """Runs work(notes) with the ticker going; `notes()` is how many notes
    the ticker has taken so far, for a workload that runs until it has
    seen the ticker (a bound by count instead of by time)."""
    stamps = []
    started = threading.Event()
    stop = threading.Event()

    def ticker():
        started.set()
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(interval)

    thread = threading.Thread(target=ticker, daemon=True)
    thread.start()
    started.wait()
    begin = time.perf_counter()
    try:
        result = work(lambda: len(stamps))
    finally:
        end = time.perf_counter()
        stop.set()
        thread.join()
    during = [t for t in stamps if begin <= t <= end]
    edges = [begin] + during + [end]
    worst = max(b - a for a, b in zip(edges, edges[1:]))
    return Stall(ticks=len(during), worst_gap=worst, result=result)
