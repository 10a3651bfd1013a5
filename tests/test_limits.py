"""Scalar input limits: order of the checks, boundaries and exact messages,
including the number formatting inside them."""
import math

import pytest

NAN = float("nan")
INF = float("inf")
GOOD = dict(s=100.0, k=100.0, t=1.0, r=0.05, sigma=0.2)


def bs_message(tm, **changes):
    args = {**GOOD, **changes}
    with pytest.raises(ValueError) as exc:
        tm.black_scholes.call_price(**args)
    return str(exc.value)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"s": 0.005}, "spot out of range [0.01, 2147483648) (got 0.005)"),
        ({"k": 2147483648.0}, "strike out of range [0.01, 2147483648) (got 2147483648)"),
        ({"k": 3e9}, "strike out of range [0.01, 2147483648) (got 3000000000)"),
        ({"t": 150.0}, "time out of range [0.001, 100] (got 150)"),
        ({"t": 0.0001}, "time out of range [0.001, 100] (got 0.0001)"),
        ({"t": 1e-7}, "time out of range [0.001, 100] (got 0.0000001)"),
        ({"t": 100.0000001}, "time out of range [0.001, 100] (got 100.0000001)"),
        ({"r": 1.5}, "rate out of range [-1, 1] (got 1.5)"),
        ({"r": -1.0000000000000002}, "rate out of range [-1, 1] (got -1.0000000000000002)"),
        ({"sigma": 6.0}, "volatility out of range [0.005, 5] (got 6)"),
        ({"sigma": 0.0049}, "volatility out of range [0.005, 5] (got 0.0049)"),
        ({"sigma": 0.0}, "volatility must be positive (got 0)"),
        ({"s": -5.0}, "spot must be positive (got -5)"),
        ({"s": -0.0}, "spot must be positive (got -0)"),
        ({"t": -1e-300}, "time must be positive (got -" + "0." + "0" * 299 + "1)"),
        ({"r": NAN}, "rate must be finite (got NaN)"),
        ({"sigma": INF}, "volatility must be finite (got inf)"),
        ({"k": -INF}, "strike must be finite (got -inf)"),
        # Several faults: all finiteness checks first, then positivity, then ranges.
        ({"s": -1.0, "sigma": INF}, "volatility must be finite (got inf)"),
        ({"s": 0.001, "sigma": 0.0}, "volatility must be positive (got 0)"),
        ({"s": 0.001, "r": 5.0}, "spot out of range [0.01, 2147483648) (got 0.001)"),
        ({"r": -5.0, "sigma": 9.0}, "rate out of range [-1, 1] (got -5)"),
    ],
)
def test_black_scholes_messages(tm, changes, message):
    assert bs_message(tm, **changes) == message


@pytest.mark.parametrize(
    "changes",
    [
        {"s": 0.01}, {"k": 0.01}, {"s": 2147483647.99}, {"k": 2147483647.99},
        {"t": 0.001}, {"t": 100.0}, {"r": -1.0}, {"r": 1.0}, {"r": 0.0}, {"r": -0.5},
        {"sigma": 0.005}, {"sigma": 5.0},
    ],
)
def test_boundaries_accepted(tm, changes):
    args = {**GOOD, **changes}
    assert math.isfinite(tm.black_scholes.call_price(**args))
    assert math.isfinite(tm.black_scholes.put_price(**args))
    assert len(tm.black_scholes.greeks(**args)) == 5


@pytest.mark.parametrize("fn", ["call_price", "put_price", "greeks"])
def test_every_function_validates(tm, fn):
    with pytest.raises(ValueError, match=r"^spot out of range \[0.01, 2147483648\) \(got 2147483648\)$"):
        getattr(tm.black_scholes, fn)(2147483648.0, 100, 1, 0.05, 0.2)
