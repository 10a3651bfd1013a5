"""Scalar implied volatility of the three European models: round trips,
bit-exact agreement with a transcription of the Newton scheme, every
failure message, the order of the checks, and bounded work on NaN and
infinite inputs."""
import math

import pytest

from conftest import assert_same_bits
import reference as ref

NAN = float("nan")
INF = float("inf")


# Each model: the module, its pricing functions, the reference solver, and
# the market arguments between price and is_call.
def models(tm):
    return {
        "black_scholes": (tm.black_scholes, ref.bs_iv, ref.bs_call, ref.bs_put),
        "black76": (tm.black76, ref.b76_iv, ref.b76_call, ref.b76_put),
        "merton": (tm.merton, ref.merton_iv, ref.merton_call, ref.merton_put),
    }


MARKETS = {
    "black_scholes": [(100, 100, 1, 0.05), (42, 40, 0.5, 0.10), (100, 120, 0.25, -0.01),
                      (100, 80, 3, 0.0)],
    "black76": [(100, 100, 1, 0.05), (19, 19, 0.75, 0.10), (100, 120, 0.25, -0.01),
                (100, 80, 3, 0.0)],
    "merton": [(100, 100, 1, 0.05, 0.02), (100, 95, 0.5, 0.10, 0.05), (100, 100, 1, 0.05, 0.5),
               (100, 120, 0.25, -0.01, -0.3), (100, 80, 3, 0.0, 1.0)],
}
ROUND_TRIPS = [(model, market, sigma, is_call)
               for model, markets in MARKETS.items() for market in markets
               for sigma in (0.2, 0.05, 0.8) for is_call in (True, False)]
TOLERANCE = {"black_scholes": 1e-8, "black76": 1e-6, "merton": 1e-6}


@pytest.mark.parametrize("model, market, sigma, is_call", ROUND_TRIPS)
def test_round_trip(tm, model, market, sigma, is_call):
    module, ref_iv, ref_call, ref_put = models(tm)[model]
    price = (ref_call if is_call else ref_put)(*market, sigma)
    expected = ref_iv(price, *market, is_call=is_call)
    if expected.sigma is None:
        # The price underflowed to 0, or a first step overshot to where vega
        # vanishes (q = 1, t = 3): the same failure natively.
        with pytest.raises(ValueError) as exc:
            module.implied_volatility(price, *market, is_call=is_call)
        assert str(exc.value) == expected.message
        return
    iv = module.implied_volatility(price, *market, is_call=is_call)
    assert_same_bits(iv, expected.sigma)
    # price -> implied volatility -> price reproduces the price within the
    # solver's tolerance, and so the volatility to within tolerance / vega.
    pricer = getattr(module, "call_price" if is_call else "put_price")
    assert abs(pricer(*market, iv) - price) < TOLERANCE[model]


@pytest.mark.parametrize("model", ["black_scholes", "black76", "merton"])
def test_recovers_sigma(tm, model):
    module = getattr(tm, model)
    market = MARKETS[model][0]
    for is_call, pricer in ((True, module.call_price), (False, module.put_price)):
        price = pricer(*market, 0.2)
        iv = module.implied_volatility(price, *market, is_call=is_call)
        assert iv == pytest.approx(0.2, abs=1e-9 if model == "black_scholes" else 1e-7)
    # is_call defaults to True.
    call = module.call_price(*market, 0.2)
    assert_same_bits(module.implied_volatility(call, *market),
                     module.implied_volatility(call, *market, is_call=True))


def test_merton_large_dividend_yield_converges(tm):
    # Dividing by the Black-Scholes vega, which ignores q, would make every
    # step too short by about exp(-q t) here and exhaust the 100 updates.
    market = (100, 100, 1, 0.05, 0.5)
    price = tm.merton.call_price(*market, 0.2)
    assert ref.merton_iv(price, *market, vega="black_scholes").message == (
        "Failed to converge in implied volatility calculation")
    iv = tm.merton.implied_volatility(price, *market)
    assert iv == pytest.approx(0.2, abs=1e-7)
    assert_same_bits(iv, ref.merton_iv(price, *market).sigma)
    put = tm.merton.put_price(*market, 0.2)
    assert tm.merton.implied_volatility(put, *market, is_call=False) == pytest.approx(0.2, abs=1e-7)


def test_rate_is_not_limited(tm):
    # The scalar market limits do not apply: a rate of 1.5 is solved.
    price = ref.bs_call(100, 100, 0.02, 1.5, 0.2)
    iv = tm.black_scholes.implied_volatility(price, 100, 100, 0.02, 1.5)
    assert iv == pytest.approx(0.2, abs=1e-6)


POSITIVE_BS = "price, s, k, and t must be positive"
POSITIVE_76 = "price, f, k, and t must be positive"
ARBITRAGE = "Option price violates arbitrage bounds"
VEGA = "Vega too small for convergence"
CONVERGE = "Failed to converge in implied volatility calculation"


@pytest.mark.parametrize(
    "model, args, kwargs, message",
    [
        # Positivity of price, spot/forward, strike and time comes first.
        ("black_scholes", (0.0, 100, 100, 1, 0.05), {}, POSITIVE_BS),
        ("black_scholes", (10.0, -0.0, 100, 1, 0.05), {}, POSITIVE_BS),
        ("black_scholes", (10.0, 100, 0.0, 1, NAN), {}, POSITIVE_BS),
        ("black_scholes", (1.0, 100, 100, 0.0, 0.05), {"is_call": False}, POSITIVE_BS),
        ("black76", (0.0, 100, 100, 1, 0.05), {}, POSITIVE_76),
        ("black76", (10.0, 100, 100, -1, 0.05), {}, POSITIVE_76),
        ("merton", (-1.0, 100, 100, 1, 0.05, 5.0), {}, POSITIVE_BS),
        ("merton", (10.0, 100, 100, 0.0, 0.05, NAN), {}, POSITIVE_BS),
        # Then, for Merton only, the dividend yield.
        ("merton", (10.0, 100, 100, 1, 0.05, 1.5), {}, "dividend_yield out of range [-1.0, 1.0] (got 1.5)"),
        ("merton", (10.0, 100, 100, 1, 0.05, NAN), {}, "dividend_yield out of range [-1.0, 1.0] (got NaN)"),
        ("merton", (10.0, 100, 100, 1, 0.05, -INF), {}, "dividend_yield out of range [-1.0, 1.0] (got -inf)"),
        ("merton", (10.0, 100, 100, 1, 0.05, -1.0000001), {},
         "dividend_yield out of range [-1.0, 1.0] (got -1.0000001)"),
        # Then, for Black-Scholes only, the lower arbitrage bound.
        ("black_scholes", (4.0, 100, 100, 1, 0.05), {}, ARBITRAGE),
        ("black_scholes", (4.0, 90, 100, 1, 0.05), {"is_call": False}, ARBITRAGE),
        # A call priced above the spot: sigma grows until vega vanishes.
        ("black_scholes", (120.0, 100, 100, 1, 0.05), {}, VEGA),
        ("black76", (120.0, 100, 100, 1, 0.05), {}, VEGA),
    ],
)
def test_failure_messages(tm, model, args, kwargs, message):
    with pytest.raises(ValueError) as exc:
        getattr(tm, model).implied_volatility(*args, **kwargs)
    assert str(exc.value) == message
    assert exc.value.__cause__ is None


def test_no_arbitrage_check_outside_black_scholes(tm):
    # 4.0 is below S - K exp(-r t) = 4.877 for a Black-Scholes call, but a
    # Black76 at-the-money call can take any price below discount * F.
    iv = tm.black76.implied_volatility(4.0, 100, 100, 1, 0.05)
    assert abs(tm.black76.call_price(100, 100, 1, 0.05, iv) - 4.0) < 1e-6
    # Merton has no solution here either, but the check is not what says so.
    expected = ref.merton_iv(4.0, 100, 100, 1, 0.05, 0.0)
    assert expected.message not in (None, ARBITRAGE)
    with pytest.raises(ValueError) as exc:
        tm.merton.implied_volatility(4.0, 100, 100, 1, 0.05, 0.0)
    assert str(exc.value) == expected.message


def test_price_on_the_arbitrage_bound_passes_the_check(tm):
    s, k, t, r = 90.0, 100.0, 1.0, 0.05
    bound = k * math.exp(-r * t) - s
    expected = ref.bs_iv(bound, s, k, t, r, is_call=False)
    assert expected.message != ARBITRAGE
    try:
        got = tm.black_scholes.implied_volatility(bound, s, k, t, r, is_call=False)
    except ValueError as exc:
        assert str(exc) == expected.message
    else:
        assert_same_bits(got, expected.sigma)


# NaN and infinite inputs pass the positivity test or skip it (the rate),
# then end in a failure after at most 100 updates.
BAD_NUMBERS = [
    ("black_scholes", (NAN, 100, 100, 1, 0.05)),
    ("black_scholes", (10.0, NAN, 100, 1, 0.05)),
    ("black_scholes", (10.0, 100, 100, NAN, 0.05)),
    ("black_scholes", (10.0, 100, 100, 1, NAN)),
    ("black_scholes", (INF, 100, 100, 1, 0.05)),
    ("black_scholes", (10.0, 100, INF, 1, 0.05)),
    ("black_scholes", (10.0, 100, 100, INF, 0.05)),
    ("black_scholes", (10.0, 100, 100, 1, -INF)),
    ("black76", (NAN, 100, 100, 1, 0.05)),
    ("black76", (10.0, 100, NAN, 1, 0.05)),
    ("black76", (10.0, 100, 100, 1, NAN)),
    ("black76", (10.0, INF, 100, 1, 0.05)),
    ("black76", (10.0, 100, 100, 1, INF)),
    ("merton", (NAN, 100, 100, 1, 0.05, 0.02)),
    ("merton", (10.0, 100, 100, NAN, 0.05, 0.02)),
    ("merton", (10.0, 100, 100, 1, NAN, 0.02)),
    ("merton", (10.0, INF, 100, 1, 0.05, 0.02)),
    ("merton", (INF, 100, 100, 1, 0.05, 0.02)),
]


@pytest.mark.parametrize("model, args", BAD_NUMBERS)
@pytest.mark.parametrize("is_call", [True, False])
def test_nan_and_infinite_inputs_fail_cleanly(tm, model, args, is_call):
    module, ref_iv, _, _ = models(tm)[model]
    expected = ref_iv(*args, is_call=is_call)
    assert expected.message in (VEGA, CONVERGE, ARBITRAGE)
    with pytest.raises(ValueError) as exc:
        module.implied_volatility(*args, is_call=is_call)
    assert str(exc.value) == expected.message


@pytest.mark.parametrize(
    "model, args, message",
    [
        ("black_scholes", ("10", 100, 100, 1, 0.05), "argument 'price': must be real number, not str"),
        ("black76", (10.0, None, 100, 1, 0.05), "argument 'f': must be real number, not NoneType"),
        ("merton", (10.0, 100, 100, 1, 0.05, "q"), "argument 'q': must be real number, not str"),
    ],
)
def test_argument_errors(tm, model, args, message):
    with pytest.raises(TypeError) as exc:
        getattr(tm, model).implied_volatility(*args)
    assert str(exc.value) == message
    with pytest.raises(TypeError, match=r"^argument 'is_call': "):
        getattr(tm, model).implied_volatility(*([0.0] * len(args)), is_call=1)
