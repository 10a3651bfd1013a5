"""Scalar quote functions: the crossed/abnormal policy table, the weighted
mid's quantity rules, spreads, and argument handling."""
import itertools
import math

import pytest

import reference as ref
from conftest import assert_same_bits

NAN = float("nan")
INF = float("inf")


@pytest.fixture(scope="module")
def mu(tm):
    return tm.market_utils


def cfg(mu, *args, **kwargs):
    return mu.PricingConfig.with_config(*args, **kwargs)


# (config arguments or None for the default record, bid, ask, expected mid)
POLICY_TABLE = [
    # Default record: ceiling 0.5, crossed and abnormal give NaN.
    (None, 100, 101, 100.5),
    (None, 100, 160, 130.0),  # relative spread 0.4615... below the ceiling
    (None, 100, 200, NAN),  # 0.666... above it
    (None, 3, 5, 4.0),  # exactly 0.5 is not above the ceiling
    (None, 101, 100, NAN),  # crossed
    (None, 0, 0, 0.0),  # mid 0 is never abnormal
    (None, -0.0, 0.0, 0.0),  # -0.0 is a valid price
    (None, 0, 1, NAN),  # relative spread 2
    (None, NAN, 1, NAN),
    (None, 1, INF, NAN),
    (None, -1, 1, NAN),
    # The sum overflows but the mid does not: 1.35e308, relative spread 0.5185... > 0.5.
    (None, 1e308, 1.7e308, NAN),
    (((), {}), 1e308, 1.7e308, 1.35e308),
    (((0.52,), {}), 1e308, 1.7e308, 1.35e308),
    # Crossed policies: never tested against the ceiling.
    (((), {"crossed_handling": "swap_and_continue"}), 101, 100, 100.5),
    (((1e-9,), {"crossed_handling": "swap_and_continue"}), 101, 100, 100.5),
    (((None, "log_and_continue", "return_error"), {}), 101, 100, NAN),
    (((1e-9, "log_and_continue", "return_error"), {}), 101, 100, NAN),
    # Abnormal policies.
    (((0.1, "log_and_continue"), {}), 100, 120, 110.0),  # 0.1818... above 0.1
    (((0.1, "return_error"), {}), 100, 120, NAN),  # NaN, and no exception
    (((0.1, "return_nan"), {}), 100, 120, NAN),
    # Ceiling absent, NaN, negative, infinite.
    (((), {}), 1, 100, 50.5),
    (((NAN,), {}), 1, 100, 50.5),  # a NaN ceiling accepts everything
    (((-0.5,), {}), 100, 101, NAN),  # a negative ceiling rejects every mid > 0 ...
    (((-0.5,), {}), 100, 100, NAN),  # ... even without a spread (0 > -0.5)
    (((-0.5,), {}), 0, 0, 0.0),  # ... but not mid 0
    (((-0.5, "log_and_continue"), {}), 100, 101, 100.5),
    (((INF,), {}), 0, 1, 0.5),
    (((0.0,), {}), 100, 100, 100.0),  # zero spread equals a zero ceiling
    # Invalid quotes are NaN under every policy.
    (((None, "log_and_continue", "swap_and_continue"), {}), -1, 1, NAN),
    (((None, "log_and_continue", "swap_and_continue"), {}), 2, NAN, NAN),
]


@pytest.mark.parametrize("config, bid, ask, expected", POLICY_TABLE)
def test_mid_price_policy_table(mu, config, bid, ask, expected):
    if config is None:
        assert_same_bits(mu.mid_price(bid, ask), expected)
        config_obj = mu.PricingConfig()
    else:
        args, kwargs = config
        config_obj = cfg(mu, *args, **kwargs)
    assert_same_bits(mu.mid_price_with_config(bid, ask, config_obj), expected)
    # With quantities omitted the weighted mid is the plain mid.
    assert_same_bits(mu.weighted_mid_price_with_config(bid, ask, config_obj), expected)


EDGE_PRICES = [0.0, -0.0, 5e-324, 1.0, 3.0, 5.0, 100.0, 101.0, 120.0, 200.0, -1.0, NAN, INF, -INF,
               1e308, 1.7e308]
EDGE_CONFIGS = [
    (0.5, "return_nan", "return_nan"),
    (None, "return_nan", "return_nan"),
    (NAN, "log_and_continue", "swap_and_continue"),
    (-0.25, "return_error", "swap_and_continue"),
    (0.1, "log_and_continue", "return_error"),
    (0.0, "return_nan", "swap_and_continue"),
]


def test_rules_match_reference_on_edge_grid(mu):
    """Every pair of edge prices under every configuration, to the bit."""
    for config in EDGE_CONFIGS:
        obj = cfg(mu, *config)
        for bid, ask in itertools.product(EDGE_PRICES, repeat=2):
            assert_same_bits(mu.mid_price_with_config(bid, ask, obj), ref.mid_price_core(bid, ask, config))
            for qtys in [(10.0, 30.0), (0.0, 30.0), (INF, 1.0), (5e-324, 5e-324)]:
                assert_same_bits(mu.weighted_mid_price_with_config(bid, ask, obj, *qtys),
                                 ref.weighted_mid_price_core(bid, ask, *qtys, config))
    for bid, ask in itertools.product(EDGE_PRICES, repeat=2):
        assert_same_bits(mu.spread(bid, ask), ask - bid)
        assert_same_bits(mu.spread_pct(bid, ask), ref.spread_pct(bid, ask))


@pytest.mark.parametrize(
    "args, expected",
    [
        ((100, 101, 10, 30), 100.25),  # the larger ask quantity pulls towards the bid
        ((100, 101, 30, 10), 100.75),
        ((100, 101, 10), 100.5),  # one quantity missing
        ((100, 101, None, 30), 100.5),
        ((100, 101, 0, 30), 100.5),  # zero, negative and NaN quantities fail
        ((100, 101, 10, -1), 100.5),
        ((100, 101, NAN, 30), 100.5),
        ((100, 200, 10, 30), NAN),  # the ceiling applies to the plain quote
        # Infinite quantities are not tested: the formula gives inf / inf.
        ((100, 101, INF, 30), (INF * 101 + 100 * 30) / (INF + 30)),
    ],
)
def test_weighted_mid_quantity_rules(mu, args, expected):
    assert_same_bits(mu.weighted_mid_price(*args), expected)


def test_weighted_mid_keywords_and_crossed_swap(mu):
    assert mu.weighted_mid_price(bid=100, ask=101, ask_qty=30, bid_qty=10) == 100.25
    swap = cfg(mu, crossed_handling="swap_and_continue")
    # Each quantity stays on its own side: (10 * 100 + 101 * 30) / 40.
    assert mu.weighted_mid_price_with_config(101, 100, swap, 10, 30) == 100.75
    # An abnormal quote accepted by log_and_continue is weighted as well.
    log = cfg(mu, 0.1, "log_and_continue")
    assert mu.weighted_mid_price_with_config(100, 120, log, 10, 30) == 105.0


@pytest.mark.parametrize(
    "fn, bid, ask, expected",
    [
        ("spread", 101, 100, -1.0),
        ("spread", NAN, 1, NAN),
        ("spread", 1, INF, INF),
        ("spread_pct", 100, 101, 0.009950248756218905),
        ("spread_pct", 101, 100, NAN),
        ("spread_pct", 0, 0, NAN),
        ("spread_pct", -1, 3, 4.0),  # a negative bid passes when mid > 0
        ("spread_pct", NAN, 1, NAN),
        ("spread_pct", 1e308, 1.7e308, (1.7e308 - 1e308) / 1.35e308),  # no overflow of the mid
    ],
)
def test_spreads(mu, fn, bid, ask, expected):
    assert_same_bits(getattr(mu, fn)(bid, ask), expected)


def test_quote_functions_never_raise_for_a_quote(mu):
    error_cfg = cfg(mu, -1.0, "return_error", "return_error")
    for bid, ask in [(101, 100), (100, 200), (NAN, NAN), (-INF, INF)]:
        assert math.isnan(mu.mid_price_with_config(bid, ask, error_cfg))
        assert math.isnan(mu.weighted_mid_price_with_config(bid, ask, error_cfg, 1, 1))


@pytest.mark.parametrize(
    "call, exc_type, message",
    [
        (lambda mu: mu.mid_price("x", 1), TypeError, "argument 'bid': must be real number, not str"),
        (lambda mu: mu.mid_price(1, None), TypeError, "argument 'ask': must be real number, not NoneType"),
        (lambda mu: mu.spread_pct(1, [2]), TypeError, "argument 'ask': must be real number, not list"),
        (lambda mu: mu.mid_price_with_config(1, 2, {}), TypeError,
         "argument 'config': 'dict' object cannot be converted to 'PricingConfig'"),
        (lambda mu: mu.mid_price_with_config(1, 2, None), TypeError,
         "argument 'config': 'NoneType' object cannot be converted to 'PricingConfig'"),
        (lambda mu: mu.mid_price_with_config(1, 2, mu.PricingConfig), TypeError,
         "argument 'config': 'type' object cannot be converted to 'PricingConfig'"),
        # bid and ask are converted before config, config before the quantities.
        (lambda mu: mu.mid_price_with_config("x", 2, {}), TypeError, "argument 'bid': must be real number, not str"),
        (lambda mu: mu.weighted_mid_price_with_config(1, 2, 3, "q"), TypeError,
         "argument 'config': 'int' object cannot be converted to 'PricingConfig'"),
        (lambda mu: mu.weighted_mid_price(1, 2, "q", "r"), TypeError, "argument 'bid_qty': must be real number, not str"),
        (lambda mu: mu.weighted_mid_price(1, 2, 3, "r"), TypeError, "argument 'ask_qty': must be real number, not str"),
        (lambda mu: mu.mid_price(10**400, 1), OverflowError, None),
        (lambda mu: mu.mid_price(1), TypeError, "mid_price() missing 1 required positional argument: 'ask'"),
        (lambda mu: mu.weighted_mid_price(1, 2, 3, 4, 5), TypeError,
         "weighted_mid_price() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda mu: mu.weighted_mid_price_with_config(1, 2, bid_qty=1), TypeError,
         "weighted_mid_price_with_config() missing 1 required positional argument: 'config'"),
        (lambda mu: mu.spread(1, 2, bid=1), TypeError, "spread() got multiple values for argument 'bid'"),
    ],
)
def test_argument_errors(mu, call, exc_type, message):
    with pytest.raises(exc_type) as exc:
        call(mu)
    if message is not None:
        assert str(exc.value) == message


def test_config_type_name_is_qualified(mu):
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError) as exc:
        mu.mid_price_with_config(1, 2, Outer.Inner())
    assert str(exc.value) == (
        "argument 'config': 'test_config_type_name_is_qualified.<locals>.Outer.Inner' object "
        "cannot be converted to 'PricingConfig'")


def test_config_check_cannot_be_fooled_by_class_attribute(mu):
    class Impostor:
        __class__ = mu.PricingConfig

    assert isinstance(Impostor(), mu.PricingConfig)
    with pytest.raises(TypeError):
        mu.mid_price_with_config(1, 2, Impostor())


def test_numpy_scalars_are_accepted(mu):
    np = pytest.importorskip("numpy")
    assert mu.mid_price(np.float32(100), np.int64(101)) == 100.5
