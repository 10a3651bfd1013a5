"""Hypothesis settings and strategies shared by the property tests.

Profiles (HYPOTHESIS_PROFILE): "ci" (default) keeps the whole suite fast
and deterministic (derandomized, no example database written into the
tree); "thorough" runs many more examples for a local soak.
"""
import math
import os
from decimal import Decimal

import numpy as np
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

settings.register_profile(
    "ci", max_examples=150, deadline=None, derandomize=True, database=None,
    suppress_health_check=[HealthCheck.filter_too_much, HealthCheck.too_slow])
settings.register_profile(
    "thorough", max_examples=5000, deadline=None, database=None,
    suppress_health_check=[HealthCheck.filter_too_much, HealthCheck.too_slow])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))

PRICE_MAX = 2147483648.0  # 2**31, excluded

# Values at and around the edges of the scalar limits, and IEEE specials.
EDGES = [0.0, -0.0, 0.01, 0.009999999999999998, PRICE_MAX, 2147483647.9999998, 0.001, 100.0,
         100.00000000000001, 1.0, -1.0, 1.0000000000000002, 0.005, 5.0, 5.000000000000001,
         5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, math.inf, -math.inf,
         math.nan]

# Any double at all, edges weighted in.
any_float = st.one_of(st.sampled_from(EDGES), st.floats(allow_nan=True, allow_infinity=True))
# What a caller may pass as a float argument: doubles, ints of any size
# (OverflowError beyond the double range is documented), bools.
any_number = st.one_of(any_float, any_float, st.integers(), st.integers(min_value=-(10 ** 400),
                                                                       max_value=10 ** 400),
                       st.booleans())

# Anything a caller may pass: numbers mostly, and objects that are no
# number at all (TypeError naming the argument).
any_argument = st.one_of(any_number, any_number, any_number, st.none(), st.text(max_size=3),
                         st.lists(st.floats(), max_size=2), st.complex_numbers())
# Anything as is_call: bools (and NumPy's) convert, the rest is a TypeError.
any_flag = st.one_of(st.booleans(), st.booleans(), st.sampled_from([np.bool_(False), np.bool_(True)]),
                     st.none(), st.integers(0, 1), st.floats(), st.text(max_size=2))

# Valid inputs: anywhere inside the scalar limits.
spot = st.floats(0.01, PRICE_MAX, exclude_max=True)
time = st.floats(0.001, 100.0)
rate = st.floats(-1.0, 1.0)
dividend = st.floats(-1.0, 1.0)
volatility = st.floats(0.005, 5.0)

# A moderate market, where finite differences and Newton steps behave:
# strikes within a factor two of the spot, a few days to five years.
m_spot = st.floats(20.0, 500.0)
m_moneyness = st.floats(0.5, 2.0)
m_time = st.floats(0.05, 5.0)
m_rate = st.floats(-0.1, 0.2)
m_dividend = st.floats(-0.1, 0.2)
m_volatility = st.floats(0.05, 1.0)


def format_number(x: float) -> str:
    """Shortest round-trip decimal, no exponent, no trailing ".0"."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = format(Decimal(repr(x)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def limits_message(s, k, t, r, sigma, first="spot"):
    """The first broken rule of the scalar limits, or None."""
    inputs = [(first, s), ("strike", k), ("time", t), ("rate", r), ("volatility", sigma)]
    for label, v in inputs:
        if not math.isfinite(v):
            return f"{label} must be finite (got {format_number(v)})"
    for label, v in inputs[:3] + inputs[4:]:
        if v <= 0.0:
            return f"{label} must be positive (got {format_number(v)})"
    if not 0.01 <= s < PRICE_MAX:
        return f"{first} out of range [0.01, 2147483648) (got {format_number(s)})"
    if not 0.01 <= k < PRICE_MAX:
        return f"strike out of range [0.01, 2147483648) (got {format_number(k)})"
    if not 0.001 <= t <= 100.0:
        return f"time out of range [0.001, 100] (got {format_number(t)})"
    if not abs(r) <= 1.0:
        return f"rate out of range [-1, 1] (got {format_number(r)})"
    if not 0.005 <= sigma <= 5.0:
        return f"volatility out of range [0.005, 5] (got {format_number(sigma)})"
    return None


def dividend_message(q):
    if not abs(q) <= 1.0:
        return f"dividend_yield out of range [-1.0, 1.0] (got {format_number(q)})"
    return None
