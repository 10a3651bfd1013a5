"""Batch validation scans whole arrays before naming a bad element: a value
is accepted by the scan exactly when the element rules accept it. Each case
puts one value deep inside an otherwise valid array (the scan works in
blocks), and checks that the batch either prices it or reports that very
element."""
import math
import sys

import pytest

np = pytest.importorskip("numpy")

TINY = 5e-324  # smallest subnormal
HUGE = sys.float_info.max
ONE_UP = math.nextafter(1.0, 2.0)
INDEX = 37


def batch_with(tm, position, value):
    args = [np.full(64, x) for x in (100.0, 100.0, 1.0, 0.05, 0.2)]
    args[position][INDEX] = value
    return tm.black_scholes.call_price_batch(*args)


@pytest.mark.parametrize("value, message", [
    (TINY, None),
    (HUGE, None),
    (1.0, None),
    (0.0, "spot must be positive (got 0 at index 37)"),
    (-0.0, "spot must be positive (got -0 at index 37)"),
    (-TINY, "spot must be positive (got -0.000"),
    (-1.0, "spot must be positive (got -1 at index 37)"),
    (math.inf, "spot must be finite (got inf at index 37)"),
    (-math.inf, "spot must be finite (got -inf at index 37)"),
    (math.nan, "spot must be finite (got NaN at index 37)"),
    (-math.nan, "spot must be finite (got NaN at index 37)"),
])
def test_positive_scan(tm, value, message):
    if message is None:
        assert len(batch_with(tm, 0, value)) == 64
    else:
        with pytest.raises(Exception) as info:
            batch_with(tm, 0, value)
        assert str(info.value).startswith("Compute error: " + message)


@pytest.mark.parametrize("value, message", [
    (1.0, None),
    (-1.0, None),
    (0.0, None),
    (-0.0, None),
    (TINY, None),
    (ONE_UP, "rate out of range [-1, 1] (got 1.0000000000000002 at index 37)"),
    (-ONE_UP, "rate out of range [-1, 1] (got -1.0000000000000002 at index 37)"),
    (HUGE, "rate out of range [-1, 1] (got "),
    (math.inf, "rate must be finite (got inf at index 37)"),
    (-math.inf, "rate must be finite (got -inf at index 37)"),
    (math.nan, "rate must be finite (got NaN at index 37)"),
])
def test_rate_scan(tm, value, message):
    if message is None:
        assert len(batch_with(tm, 3, value)) == 64
    else:
        with pytest.raises(Exception) as info:
            batch_with(tm, 3, value)
        assert str(info.value).startswith("Compute error: " + message)
