"""Black76 prices and Greeks: published values, bit-exact agreement with an
independent transcription, the put-call relation, the zero-rate and tail
cases, and the "forward" wording of the limits."""
import math

import pytest

from conftest import assert_same_bits
import reference as ref


def test_published_prices(tm):
    # Haug, The Complete Guide to Option Pricing Formulas (2nd ed.), Black-76
    # example: F = K = 19, T = 0.75, r = 10%, sigma = 28% gives 1.7011 for both.
    args = (19, 19, 0.75, 0.10, 0.28)
    assert tm.black76.call_price(*args) == pytest.approx(1.7011, abs=5e-5)
    assert tm.black76.put_price(*args) == pytest.approx(1.7011, abs=5e-5)


def test_at_the_money_greeks(tm):
    args = (100, 100, 1, 0.05, 0.2)
    call = tm.black76.call_price(*args)
    assert call == pytest.approx(7.5771, abs=5e-5)
    assert tm.black76.put_price(*args) == call  # at the money forward
    g = tm.black76.greeks(*args)
    p = tm.black76.greeks(*args, is_call=False)
    assert list(g) == list(p) == ["delta", "gamma", "vega", "theta", "rho"]
    assert all(type(v) is float for v in g.values())
    expected = {"delta": 0.5135, "gamma": 0.018880, "vega": 37.759, "theta": -3.3971, "rho": -7.5771}
    for key, value in expected.items():
        assert g[key] == pytest.approx(value, rel=2e-4), key
    assert p["delta"] == pytest.approx(-0.4377, rel=2e-4)
    for key in ("gamma", "vega", "theta", "rho"):
        assert p[key] == g[key], key
    assert tm.black76.greeks(*args, is_call=True) == g


CASES = [
    (100, 100, 1, 0.05, 0.2),
    (19, 19, 0.75, 0.10, 0.28),
    (0.01, 2147483647.99, 100, 1.0, 5.0),
    (2147483647.99, 0.01, 0.001, -1.0, 0.005),
    (150, 50, 0.25, 0.0, 0.3),    # deep in the money: N cut off at 1
    (50, 150, 0.25, -0.02, 0.3),  # deep out of the money: N cut off at 0
    (80, 100, 100, 0.03, 0.005),
    (1, 1.0000001, 0.001, 0.0, 0.005),
]


@pytest.mark.parametrize("args", CASES)
def test_bit_exact_against_transcription(tm, args):
    b76 = tm.black76
    assert_same_bits(b76.call_price(*args), ref.b76_call(*args))
    assert_same_bits(b76.put_price(*args), ref.b76_put(*args))
    for is_call in (True, False):
        got = b76.greeks(*args, is_call=is_call)
        want = ref.b76_greeks(*args, is_call=is_call)
        assert list(got) == list(want)
        for key in want:
            assert_same_bits(got[key], want[key])


@pytest.mark.parametrize("args", CASES)
def test_put_call_relation(tm, args):
    f, k, t, r, sigma = args
    c = tm.black76.call_price(*args)
    p = tm.black76.put_price(*args)
    assert c - p == pytest.approx(math.exp(-r * t) * (f - k), abs=1e-12 * max(f, k, 1.0))


def test_zero_rate_rho_is_minus_t_times_price(tm):
    f, k, t, sigma = 105, 100, 2, 0.25
    call = tm.black76.call_price(f, k, t, 0.0, sigma)
    put = tm.black76.put_price(f, k, t, 0.0, sigma)
    g = tm.black76.greeks(f, k, t, 0.0, sigma)
    p = tm.black76.greeks(f, k, t, 0.0, sigma, is_call=False)
    # Rho holds F fixed: only the discount factor depends on r, also at r = 0.
    assert g["rho"] == -t * call and g["rho"] < 0.0
    assert p["rho"] == -t * put and p["rho"] < 0.0
    sqrt_t, d1, _, _ = ref.b76_terms(f, k, t, 0.0, sigma)
    t1 = (f * -1.0) * ref.norm_pdf(d1) * sigma / (sqrt_t + sqrt_t)
    assert g["theta"] == t1 and p["theta"] == t1


def test_tails_are_exact(tm):
    f, k, t, r, sigma = 150, 50, 0.25, 0.05, 0.1  # d1, d2 far above 8
    disc = math.exp(-r * t)
    assert tm.black76.call_price(f, k, t, r, sigma) == disc * (f - k)
    assert_same_bits(tm.black76.greeks(f, k, t, r, sigma, is_call=False)["delta"], 0.0)
    assert tm.black76.greeks(f, k, t, r, sigma)["delta"] == disc
    # d1 far below -8: the put delta is exactly -discount.
    assert tm.black76.greeks(k, f, t, r, sigma, is_call=False)["delta"] == -disc


def test_greeks_against_finite_differences(tm):
    b76 = tm.black76
    args = [100, 95, 0.75, 0.03, 0.25]
    h = 1e-4

    def central(fn, i):
        up, dn = list(args), list(args)
        up[i] += h
        dn[i] -= h
        return (fn(*up) - fn(*dn)) / (2 * h)

    for is_call, price in ((True, b76.call_price), (False, b76.put_price)):
        g = b76.greeks(*args, is_call=is_call)
        assert g["delta"] == pytest.approx(central(price, 0), rel=1e-6)
        assert g["theta"] == pytest.approx(-central(price, 2), rel=1e-6)
        assert g["rho"] == pytest.approx(central(price, 3), rel=1e-6)
        assert g["vega"] == pytest.approx(central(price, 4), rel=1e-6)
        delta = lambda *a: b76.greeks(*a, is_call=is_call)["delta"]
        assert g["gamma"] == pytest.approx(central(delta, 0), rel=1e-5)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"f": 3000000000.0}, "forward out of range [0.01, 2147483648) (got 3000000000)"),
        ({"f": 0.005}, "forward out of range [0.01, 2147483648) (got 0.005)"),
        ({"f": 0.0}, "forward must be positive (got 0)"),
        ({"f": float("nan")}, "forward must be finite (got NaN)"),
        ({"f": -1.0, "sigma": float("inf")}, "volatility must be finite (got inf)"),
        ({"k": 0.001}, "strike out of range [0.01, 2147483648) (got 0.001)"),
        ({"r": 1.5}, "rate out of range [-1, 1] (got 1.5)"),
    ],
)
@pytest.mark.parametrize("fn", ["call_price", "put_price", "greeks"])
def test_limits_messages(tm, fn, changes, message):
    args = {"f": 100.0, "k": 100.0, "t": 1.0, "r": 0.05, "sigma": 0.2, **changes}
    with pytest.raises(ValueError) as exc:
        getattr(tm.black76, fn)(**args)
    assert str(exc.value) == message


@pytest.mark.parametrize("f", [0.01, 2147483647.99])
def test_forward_bounds_accepted(tm, f):
    assert math.isfinite(tm.black76.call_price(f, 100, 1, 0.05, 0.2))
