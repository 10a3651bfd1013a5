"""Merton prices and Greeks: published values, bit-exact agreement with an
independent transcription, agreement with Black-Scholes at q = 0, parity,
the put-delta tails, and the dividend-yield check."""
import math

import pytest

from conftest import assert_same_bits
import reference as ref

KEYS = ["delta", "gamma", "vega", "theta", "rho", "dividend_rho"]


def test_published_price(tm):
    # Haug, The Complete Guide to Option Pricing Formulas (2nd ed.), Merton
    # (1973) example: S = 100, K = 95, T = 0.5, r = 10%, q = 5%, sigma = 20%
    # gives a put of 2.4648.
    assert tm.merton.put_price(100, 95, 0.5, 0.10, 0.05, 0.20) == pytest.approx(2.4648, abs=5e-5)


def test_at_the_money_greeks(tm):
    args = (100, 100, 1, 0.05, 0.02, 0.2)
    assert tm.merton.call_price(*args) == pytest.approx(9.2270, abs=5e-5)
    assert tm.merton.put_price(*args) == pytest.approx(6.3301, abs=5e-5)
    g = tm.merton.greeks(*args)
    p = tm.merton.greeks(*args, is_call=False)
    assert list(g) == list(p) == KEYS
    assert all(type(v) is float for v in g.values())
    call = {"delta": 0.5869, "gamma": 0.018951, "vega": 37.901, "theta": -5.0893,
            "rho": 49.458, "dividend_rho": -58.685}
    put = {"delta": -0.3933, "theta": -2.2936, "rho": -45.665, "dividend_rho": 39.335}
    for key, value in call.items():
        assert g[key] == pytest.approx(value, rel=2e-4), key
    for key, value in put.items():
        assert p[key] == pytest.approx(value, rel=2e-4), key
    assert p["gamma"] == g["gamma"] and p["vega"] == g["vega"]
    assert tm.merton.greeks(*args, is_call=True) == g


CASES = [
    (100, 100, 1, 0.05, 0.02, 0.2),
    (100, 95, 0.5, 0.10, 0.05, 0.20),
    (100, 100, 1, 0.05, 0.5, 0.2),
    (0.01, 2147483647.99, 100, 1.0, -1.0, 5.0),
    (2147483647.99, 0.01, 0.001, -1.0, 1.0, 0.005),
    (150, 50, 0.25, 0.0, 0.03, 0.3),     # deep in the money: N cut off at 1
    (50, 150, 0.25, -0.02, -0.03, 0.3),  # deep out of the money: N cut off at 0
    (80, 100, 100, 0.03, 0.01, 0.005),
    (1, 1.0000001, 0.001, 0.0, 0.0, 0.005),
]


@pytest.mark.parametrize("args", CASES)
def test_bit_exact_against_transcription(tm, args):
    m = tm.merton
    assert_same_bits(m.call_price(*args), ref.merton_call(*args))
    assert_same_bits(m.put_price(*args), ref.merton_put(*args))
    for is_call in (True, False):
        got = m.greeks(*args, is_call=is_call)
        want = ref.merton_greeks(*args, is_call=is_call)
        assert list(got) == KEYS
        for key in KEYS:
            assert_same_bits(got[key], want[key])


@pytest.mark.parametrize("args", CASES)
def test_put_call_parity(tm, args):
    s, k, t, r, q, sigma = args
    c = tm.merton.call_price(*args)
    p = tm.merton.put_price(*args)
    forward_value = s * math.exp(-q * t) - k * math.exp(-r * t)
    assert c - p == pytest.approx(forward_value, abs=1e-12 * max(s, k, 1.0))


BS_CASES = [
    (100, 100, 1, 0.05, 0.2),
    (42, 40, 0.5, 0.10, 0.2),
    (150, 50, 0.25, 0.0, 0.3),
    (50, 150, 0.25, -0.02, 0.3),
    (0.01, 2147483647.99, 100, 1.0, 5.0),
]


@pytest.mark.parametrize("s, k, t, r, sigma", BS_CASES)
def test_zero_dividend_is_black_scholes(tm, s, k, t, r, sigma):
    bs, m = tm.black_scholes, tm.merton
    assert_same_bits(m.call_price(s, k, t, r, 0.0, sigma), bs.call_price(s, k, t, r, sigma))
    assert_same_bits(m.put_price(s, k, t, r, 0.0, sigma), bs.put_price(s, k, t, r, sigma))
    for is_call in (True, False):
        got = m.greeks(s, k, t, r, 0.0, sigma, is_call=is_call)
        want = bs.greeks(s, k, t, r, sigma, is_call=is_call)
        # Equal as values; a zero theta may differ in sign, as the q terms
        # add +0.0.
        for key in ("gamma", "vega", "theta", "rho") + (("delta",) if is_call else ()):
            assert got[key] == want[key], key
        if not is_call:  # -N(-d1) against N(d1) - 1: they differ in the last bits
            assert got["delta"] == pytest.approx(want["delta"], rel=1e-12, abs=1e-15)
    _, _, _, d1, _, _, _ = ref.merton_terms(s, k, t, r, 0.0, sigma)
    assert m.greeks(s, k, t, r, 0.0, sigma)["dividend_rho"] == -s * t * ref.norm_cdf(d1)


def test_put_delta_tails(tm):
    t, r, q, sigma = 0.25, 0.05, 0.03, 0.1
    growth = math.exp(-q * t)
    deep_call = tm.merton.greeks(150, 50, t, r, q, sigma, is_call=False)  # d1 > 8
    assert_same_bits(deep_call["delta"], -0.0)
    deep_put = tm.merton.greeks(50, 150, t, r, q, sigma, is_call=False)  # d1 < -8
    assert deep_put["delta"] == -growth


def test_greeks_against_finite_differences(tm):
    m = tm.merton
    args = [100, 95, 0.75, 0.03, 0.04, 0.25]
    h = 1e-4

    def central(fn, i):
        up, dn = list(args), list(args)
        up[i] += h
        dn[i] -= h
        return (fn(*up) - fn(*dn)) / (2 * h)

    for is_call, price in ((True, m.call_price), (False, m.put_price)):
        g = m.greeks(*args, is_call=is_call)
        assert g["delta"] == pytest.approx(central(price, 0), rel=1e-6)
        assert g["theta"] == pytest.approx(-central(price, 2), rel=1e-6)
        assert g["rho"] == pytest.approx(central(price, 3), rel=1e-6)
        assert g["dividend_rho"] == pytest.approx(central(price, 4), rel=1e-6)
        assert g["vega"] == pytest.approx(central(price, 5), rel=1e-6)
        delta = lambda *a: m.greeks(*a, is_call=is_call)["delta"]
        assert g["gamma"] == pytest.approx(central(delta, 0), rel=1e-5)


GOOD = dict(s=100.0, k=100.0, t=1.0, r=0.05, q=0.02, sigma=0.2)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"q": 1.0000001}, "dividend_yield out of range [-1.0, 1.0] (got 1.0000001)"),
        ({"q": 1.5}, "dividend_yield out of range [-1.0, 1.0] (got 1.5)"),
        ({"q": -2.0}, "dividend_yield out of range [-1.0, 1.0] (got -2)"),
        ({"q": float("nan")}, "dividend_yield out of range [-1.0, 1.0] (got NaN)"),
        ({"q": float("-inf")}, "dividend_yield out of range [-1.0, 1.0] (got -inf)"),
        # The dividend yield is checked after every other input.
        ({"s": 0.0, "q": 5.0}, "spot must be positive (got 0)"),
        ({"sigma": 6.0, "q": 5.0}, "volatility out of range [0.005, 5] (got 6)"),
        ({"r": float("nan"), "q": float("nan")}, "rate must be finite (got NaN)"),
    ],
)
@pytest.mark.parametrize("fn", ["call_price", "put_price", "greeks"])
def test_limits_messages(tm, fn, changes, message):
    with pytest.raises(ValueError) as exc:
        getattr(tm.merton, fn)(**{**GOOD, **changes})
    assert str(exc.value) == message


@pytest.mark.parametrize("q", [-1.0, 1.0, 0.0, -0.0])
def test_dividend_bounds_accepted(tm, q):
    args = {**GOOD, "q": q}
    assert math.isfinite(tm.merton.call_price(**args))
    assert math.isfinite(tm.merton.put_price(**args))
    assert len(tm.merton.greeks(**args)) == 6
