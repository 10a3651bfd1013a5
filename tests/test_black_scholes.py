"""Black-Scholes prices and Greeks: published values, bit-exact agreement
with an independent transcription of the formulas, parity, and the tails
where norm_cdf and norm_pdf are cut off."""
import math

import pytest

from conftest import assert_same_bits
import reference as ref

# Published values. Hull, Options, Futures and Other Derivatives (Example
# 15.6): S=42, K=40, r=10%, sigma=20%, T=0.5 gives c = 4.76, p = 0.81.
# The S=K=100, r=5%, sigma=20%, T=1 call and put are the usual textbook pair
# (10.4506 / 5.5735).
@pytest.mark.parametrize(
    "args, call, put, tol",
    [
        ((42, 40, 0.5, 0.10, 0.2), 4.76, 0.81, 0.005),
        ((100, 100, 1, 0.05, 0.2), 10.4506, 5.5735, 5e-5),
    ],
)
def test_published_prices(tm, args, call, put, tol):
    assert tm.black_scholes.call_price(*args) == pytest.approx(call, abs=tol)
    assert tm.black_scholes.put_price(*args) == pytest.approx(put, abs=tol)


def test_published_greeks(tm):
    g = tm.black_scholes.greeks(100, 100, 1, 0.05, 0.2)
    assert list(g) == ["delta", "gamma", "vega", "theta", "rho"]
    assert all(type(v) is float for v in g.values())
    expected = {"delta": 0.6368, "gamma": 0.018762, "vega": 37.52, "theta": -6.414, "rho": 53.23}
    for key, value in expected.items():
        assert g[key] == pytest.approx(value, rel=2e-4), key
    p = tm.black_scholes.greeks(100, 100, 1, 0.05, 0.2, is_call=False)
    for key, value in {"delta": -0.3632, "theta": -1.658, "rho": -41.89}.items():
        assert p[key] == pytest.approx(value, rel=2e-4), key
    assert p["gamma"] == g["gamma"] and p["vega"] == g["vega"]


CASES = [
    (100, 100, 1, 0.05, 0.2),
    (42, 40, 0.5, 0.10, 0.2),
    (0.01, 2147483647.99, 100, 1.0, 5.0),
    (2147483647.99, 0.01, 0.001, -1.0, 0.005),
    (150, 50, 0.25, 0.0, 0.3),     # deep in the money: N(d1), N(d2) cut off at 1
    (50, 150, 0.25, -0.02, 0.3),   # deep out of the money: cut off at 0
    (100, 100, 100, 0.03, 0.005),
    (1, 1.0000001, 0.001, 0.0, 0.005),
]


@pytest.mark.parametrize("args", CASES)
def test_bit_exact_against_transcription(tm, args):
    bs = tm.black_scholes
    assert_same_bits(bs.call_price(*args), ref.bs_call(*args))
    assert_same_bits(bs.put_price(*args), ref.bs_put(*args))
    for is_call in (True, False):
        got = bs.greeks(*args, is_call=is_call)
        want = ref.bs_greeks(*args, is_call=is_call)
        for key in want:
            assert_same_bits(got[key], want[key])


@pytest.mark.parametrize("args", CASES)
def test_put_call_parity(tm, args):
    s, k, t, r, sigma = args
    c = tm.black_scholes.call_price(*args)
    p = tm.black_scholes.put_price(*args)
    forward_value = s - k * math.exp(-r * t)
    assert c - p == pytest.approx(forward_value, abs=1e-12 * max(s, k, 1.0))


def test_deep_in_the_money_tail_is_exact(tm):
    s, k, t, r, sigma = 150, 50, 0.25, 0.05, 0.1  # d2 far above 8
    assert tm.black_scholes.call_price(s, k, t, r, sigma) == s - k * math.exp(-r * t)
    g = tm.black_scholes.greeks(s, k, t, r, sigma)
    assert g["delta"] == 1.0
    assert g["gamma"] == 0.0  # density cut off beyond |d1| > 10
    assert_same_bits(tm.black_scholes.greeks(s, k, t, r, sigma, is_call=False)["delta"], 0.0)


def test_zero_rate(tm):
    s, k, t, sigma = 100, 90, 2, 0.25
    g = tm.black_scholes.greeks(s, k, t, 0.0, sigma)
    _, _, d1, d2, _ = ref.bs_terms(s, k, t, 0.0, sigma)
    assert g["rho"] == k * t * ref.norm_cdf(d2)
    assert g["theta"] == (s * ref.norm_pdf(d1)) * (-sigma) / (math.sqrt(t) + math.sqrt(t)) - 0.0


def test_cdf_cutoffs_through_delta(tm):
    """Pick inputs whose d1 lands just inside and just outside +-8."""
    k, t, r, sigma = 100.0, 1.0, 0.0, 0.1
    # d1 = (ln(s/k) + 0.005) / 0.1, so d1 = 8 at ln(s/k) = 0.795.
    inside = k * math.exp(0.795 - 1e-9)
    outside = k * math.exp(0.795 + 1e-6)
    assert 0.0 < 1.0 - tm.black_scholes.greeks(inside, k, t, r, sigma)["delta"] < 1e-15
    assert tm.black_scholes.greeks(outside, k, t, r, sigma)["delta"] == 1.0
    low = k * math.exp(-0.805 - 1e-6)  # d1 just below -8
    assert tm.black_scholes.greeks(low, k, t, r, sigma)["delta"] == 0.0


def test_greeks_against_finite_differences(tm):
    bs = tm.black_scholes
    s, k, t, r, sigma = 100, 95, 0.75, 0.03, 0.25
    g = bs.greeks(s, k, t, r, sigma)
    h = 1e-4
    assert g["delta"] == pytest.approx((bs.call_price(s + h, k, t, r, sigma) - bs.call_price(s - h, k, t, r, sigma)) / (2 * h), rel=1e-6)
    assert g["vega"] == pytest.approx((bs.call_price(s, k, t, r, sigma + h) - bs.call_price(s, k, t, r, sigma - h)) / (2 * h), rel=1e-6)
    assert g["rho"] == pytest.approx((bs.call_price(s, k, t, r + h, sigma) - bs.call_price(s, k, t, r - h, sigma)) / (2 * h), rel=1e-6)
    assert g["theta"] == pytest.approx(-(bs.call_price(s, k, t + h, r, sigma) - bs.call_price(s, k, t - h, r, sigma)) / (2 * h), rel=1e-6)
    d_up = bs.greeks(s + h, k, t, r, sigma)["delta"]
    d_dn = bs.greeks(s - h, k, t, r, sigma)["delta"]
    assert g["gamma"] == pytest.approx((d_up - d_dn) / (2 * h), rel=1e-5)
