"""Batch validation screens whole arrays (in blocks, and on the pool for
large batches) before naming a bad element: a value passes the screen
exactly when the element rules accept it. Each case puts one value deep
inside an otherwise valid array and checks that the batch either prices it
or reports that very element."""
import math
import sys

import pytest

np = pytest.importorskip("numpy")

TINY = 5e-324  # smallest subnormal
HUGE = sys.float_info.max
ONE_UP = math.nextafter(1.0, 2.0)


# (length, index of the odd value, threshold): a short array screened in
# blocks on the calling thread; a long one screened on the pool, the odd
# value past the first pool block.
@pytest.fixture(params=[(64, 37, None), (70_000, 50_001, "0")], ids=["blocks", "pool"])
def layout(request, monkeypatch):
    length, index, threshold = request.param
    if threshold is None:
        monkeypatch.delenv("TESSAMORIN_PARALLEL_THRESHOLD", raising=False)
    else:
        monkeypatch.setenv("TESSAMORIN_PARALLEL_THRESHOLD", threshold)
    return length, index


def check(tm, layout, position, value, message):
    length, index = layout
    args = [np.full(length, x) for x in (100.0, 100.0, 1.0, 0.05, 0.2)]
    args[position][index] = value
    if message is None:
        assert len(tm.black_scholes.call_price_batch(*args)) == length
        return
    with pytest.raises(Exception) as info:
        tm.black_scholes.call_price_batch(*args)
    text = str(info.value)
    assert text.startswith("Compute error: " + message)
    assert text.endswith(f" at index {index})")


@pytest.mark.parametrize("value, message", [
    (TINY, None),
    (HUGE, None),
    (1.0, None),
    (0.0, "spot must be positive (got 0 at index"),
    (-0.0, "spot must be positive (got -0 at index"),
    (-TINY, "spot must be positive (got -0.000"),
    (-1.0, "spot must be positive (got -1 at index"),
    (math.inf, "spot must be finite (got inf at index"),
    (-math.inf, "spot must be finite (got -inf at index"),
    (math.nan, "spot must be finite (got NaN at index"),
    (-math.nan, "spot must be finite (got NaN at index"),
])
def test_positive_screen(tm, layout, value, message):
    check(tm, layout, 0, value, message)


@pytest.mark.parametrize("value, message", [
    (1.0, None),
    (-1.0, None),
    (0.0, None),
    (-0.0, None),
    (TINY, None),
    (ONE_UP, "rate out of range [-1, 1] (got 1.0000000000000002 at index"),
    (-ONE_UP, "rate out of range [-1, 1] (got -1.0000000000000002 at index"),
    (HUGE, "rate out of range [-1, 1] (got "),
    (math.inf, "rate must be finite (got inf at index"),
    (-math.inf, "rate must be finite (got -inf at index"),
    (math.nan, "rate must be finite (got NaN at index"),
])
def test_rate_screen(tm, layout, value, message):
    check(tm, layout, 3, value, message)
