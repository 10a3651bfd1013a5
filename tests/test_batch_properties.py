"""Properties of the batch functions over generated NumPy arrays.

- A batch element is the scalar function's value, to the bit.
- The sequential and the parallel path give the same bits.
- The same numbers given as a contiguous float64 array, an Arrow array, a
  strided or reversed view, another byte order or another numeric dtype
  give the same bits.
- Hostile arguments (any dtype, byte order, strides, 0-d and 2-d arrays,
  empty arrays, lists, None, huge ints) give a result or a documented
  exception, never a crash or a hang.
"""
import math
import os
import struct
from contextlib import contextmanager

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import strategies as S

pa = pytest.importorskip("pyarrow")

ENV = "TESSAMORIN_PARALLEL_THRESHOLD"
MAX_U64 = "18446744073709551615"


def bits_list(values):
    return [struct.pack("<d", v) for v in np.asarray(values, dtype=np.float64).tolist()]


def as_bits(result):
    """Result bits of a batch: arrays, dicts of arrays, (array, metrics)."""
    if isinstance(result, dict):
        return {k: bits_list(v) for k, v in result.items()}
    if isinstance(result, tuple):
        return (bits_list(result[0]), repr(result[1]))
    return bits_list(result)


def outcome(fn, *args, **kwargs):
    try:
        return ("ok", as_bits(fn(*args, **kwargs)))
    except Exception as exc:  # noqa: BLE001 - compared, or checked by the caller
        return ("raised", type(exc), str(exc))


@contextmanager
def threshold(value):
    """The parallel threshold for the calls inside (read at every call)."""
    old = os.environ.get(ENV)
    os.environ[ENV] = value
    try:
        yield
    finally:
        if old is None:
            del os.environ[ENV]
        else:
            os.environ[ENV] = old


def column(elements, min_size=1, max_size=12):
    return hnp.arrays(np.float64, st.integers(min_size, max_size), elements=elements)


def rows(n_columns, elements):
    """n_columns float64 arrays of one common length."""
    return st.integers(1, 12).flatmap(lambda n: st.tuples(
        *[hnp.arrays(np.float64, n, elements=e) for e in elements[:n_columns]]))


MARKET = [S.spot, S.spot, S.time, S.rate, S.volatility]
AMERICAN_MARKET = [S.m_spot, S.m_spot, S.m_time, S.m_rate, S.m_dividend, S.m_volatility]
QUOTE = st.one_of(st.floats(-10.0, 1e6), st.sampled_from([0.0, -0.0, math.nan, math.inf]))


# --- scalar == batch --------------------------------------------------------------

@given(cols=rows(5, MARKET), is_call=st.booleans())
def test_european_batch_elements_are_the_scalar_values(tm, cols, is_call):
    bs = tm.black_scholes
    n = len(cols[0])
    calls = np.asarray(bs.call_price_batch(*cols))
    puts = np.asarray(bs.put_price_batch(*cols))
    greeks = bs.greeks_batch(*cols, is_call=is_call)
    for i in range(n):
        row = [float(c[i]) for c in cols]
        assert bits_list([calls[i], puts[i]]) == bits_list([bs.call_price(*row), bs.put_price(*row)])
        scalar = bs.greeks(*row, is_call=is_call)
        assert {k: bits_list([np.asarray(v)[i]]) for k, v in greeks.items()} == \
            {k: bits_list([v]) for k, v in scalar.items()}


@given(cols=rows(6, AMERICAN_MARKET), is_call=st.booleans())
def test_american_batch_elements_are_the_scalar_values(tm, cols, is_call):
    am = tm.american
    batch = (am.call_price_batch if is_call else am.put_price_batch)(*cols)
    scalar = am.call_price if is_call else am.put_price
    assert bits_list(batch) == bits_list([scalar(*[float(c[i]) for c in cols])
                                          for i in range(len(cols[0]))])


@given(bids=column(QUOTE), asks=column(QUOTE, max_size=1))
def test_quote_batch_elements_are_the_scalar_values(tm, bids, asks):
    mu = tm.market_utils
    pairs = [(float(b), float(asks[0])) for b in bids]
    for batch, scalar in ((mu.mid_price_batch, mu.mid_price), (mu.spread_batch, mu.spread),
                          (mu.spread_pct_batch, mu.spread_pct)):
        assert bits_list(batch(bids, asks)) == bits_list([scalar(b, a) for b, a in pairs])


# --- sequential == parallel ------------------------------------------------------------

def european_calls(tm, cols, flags):
    bs = tm.black_scholes
    prices = np.asarray(bs.call_price_batch(*cols)) * 1.01
    return [
        lambda: bs.call_price_batch(*cols),
        lambda: bs.put_price_batch(*cols),
        lambda: bs.greeks_batch(*cols, is_call=False),
        lambda: bs.implied_volatility_batch(prices, *cols[:4], flags),
        lambda: tm.american.exercise_boundary_batch(*cols[1:4], 0.01, cols[4], is_calls=False),
        lambda: tm.market_utils.mid_price_batch(cols[0], cols[1]),
        lambda: tm.market_utils.weighted_mid_price_batch(cols[0], cols[1], cols[2], cols[3]),
        lambda: tm.market_utils.spread_pct_batch(cols[0], cols[1]),
    ]


@given(cols=rows(5, MARKET), flags=st.data())
def test_sequential_equals_parallel(tm, cols, flags):
    flags = flags.draw(hnp.arrays(np.bool_, len(cols[0])))
    with threshold("0"):
        parallel = [outcome(c) for c in european_calls(tm, cols, flags)]
    with threshold(MAX_U64):
        sequential = [outcome(c) for c in european_calls(tm, cols, flags)]
    assert parallel == sequential


def test_sequential_equals_parallel_on_long_batches(tm):
    # Long enough for the pool to split the range among its threads.
    rng = np.random.default_rng(8)
    n = 50_000
    cols = (rng.uniform(50, 150, n), rng.uniform(50, 150, n), rng.uniform(0.01, 3, n),
            rng.uniform(-0.05, 0.1, n), rng.uniform(0.05, 0.9, n))
    flags = rng.uniform(size=n) < 0.5
    with threshold("1"):
        parallel = [outcome(c) for c in european_calls(tm, cols, flags)]
    with threshold(MAX_U64):
        sequential = [outcome(c) for c in european_calls(tm, cols, flags)]
    assert all(o[0] == "ok" for o in sequential)
    assert parallel == sequential


# --- the same numbers in any form ----------------------------------------------------

# Small whole numbers: exact in every numeric dtype drawn below.
EXACT = st.integers(1, 120).map(float)
NUMERIC_DTYPES = st.one_of(hnp.floating_dtypes(endianness="?", sizes=(16, 32, 64)),
                           hnp.integer_dtypes(endianness="?", sizes=(16, 32, 64)),
                           hnp.unsigned_integer_dtypes(endianness="?", sizes=(8, 16, 32, 64)))


def forms(values, dtype):
    """The values as: contiguous float64, another dtype and byte order, an
    Arrow array, a strided view, a reversed view of a reversed copy, a list."""
    x = np.array(values, dtype=np.float64)
    wide = np.empty(2 * len(x))
    wide[::2] = x
    return {
        "float64": x,
        "dtype": x.astype(dtype),
        "arrow": pa.array(x),
        "arrow sliced": pa.array(np.concatenate([[7.0], x])).slice(1),
        "strided": wide[::2],
        "reversed": x[::-1].copy()[::-1],
        "list": x.tolist(),
    }


@given(values=st.lists(EXACT, min_size=1, max_size=10), dtype=NUMERIC_DTYPES)
def test_any_form_of_the_same_numbers_gives_the_same_bits(tm, values, dtype):
    bs, am, mu = tm.black_scholes, tm.american, tm.market_utils
    cases = [
        # (function, arguments with the varied one as None, forms it takes)
        (bs.call_price_batch, (None, 60.0, 1.0, 0.05, 0.2), "European"),
        (bs.greeks_batch, (100.0, 60.0, None, 0.05, 0.2), "European"),
        (bs.implied_volatility_batch, (None, 60.0, 60.0, 1.0, 0.05, True), "European"),
        (am.exercise_boundary_batch, (None, 1.0, 0.05, 0.01, 0.2), "European"),
        (am.put_price_batch, (None, 60.0, 1.0, 0.05, 0.01, 0.2), "American"),
        (mu.mid_price_batch, (None, [61.0]), "quote"),
        (mu.weighted_mid_price_batch, ([59.0], [61.0], None, [3.0]), "quote"),
    ]
    for fn, args, family in cases:
        at = args.index(None)
        results = {}
        for name, value in forms(values, dtype).items():
            if family == "European" and name == "list":
                continue  # refused by the Arrow converter (its own test)
            if family == "American" and name in ("arrow", "arrow sliced"):
                continue  # not an input kind of the American batches
            if family == "quote" and name in ("strided", "reversed"):
                continue  # refused as not contiguous (its own test)
            results[name] = outcome(fn, *args[:at], value, *args[at + 1:])
        expected = results.pop("float64")
        assert expected[0] == "ok", (fn.__name__, expected)
        for name, got in results.items():
            assert got == expected, (fn.__name__, name, dtype)


# --- hostile arguments -----------------------------------------------------------------

ANY_DTYPE = st.one_of(hnp.scalar_dtypes(), hnp.byte_string_dtypes(max_len=3),
                      hnp.unicode_string_dtypes(max_len=3),
                      hnp.floating_dtypes(endianness="?"), hnp.integer_dtypes(endianness="?"))


@st.composite
def hostile_arrays(draw):
    """Arrays of any dtype and byte order, 0 to 2 dimensions (some empty),
    as they are or as strided, reversed or transposed views."""
    dtype = draw(ANY_DTYPE)
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=2, min_side=0, max_side=4))
    x = draw(hnp.arrays(dtype, shape))
    view = draw(st.sampled_from(["as is", "step", "reversed", "transposed"]))
    if x.ndim >= 1 and view == "step":
        x = x[::2]
    elif x.ndim >= 1 and view == "reversed":
        x = x[::-1]
    elif view == "transposed":
        x = x.T
    return x


hostile = st.one_of(
    hostile_arrays(), hostile_arrays(), S.any_argument, st.none(),
    st.lists(st.one_of(S.any_number, st.none(), st.text(max_size=2)), max_size=4),
    st.tuples(S.any_number, S.any_number),
    st.integers(min_value=2 ** 63, max_value=10 ** 400),
    hnp.arrays(np.float64, st.integers(0, 5), elements=S.any_float))

BATCH_ERRORS = ("Compute error: ", "Cast error: ", "Invalid argument error: ")


def documented(kind, exc_type, text):
    """The exceptions a batch family documents."""
    if exc_type is Exception:  # the batch error display, never a subclass
        return text.startswith(BATCH_ERRORS)
    if exc_type is ValueError:
        return bool(text)
    if exc_type is TypeError:
        return bool(text)
    # The float protocol on an item of a list (American, quote batches).
    return exc_type is OverflowError and kind != "European"


def hostile_calls(tm, a, b):
    bs, am, mu = tm.black_scholes, tm.american, tm.market_utils
    cfg = mu.PricingConfig()
    return [
        ("European", bs.call_price_batch, (a, 100.0, b, 0.05, 0.2), {}),
        ("European", bs.greeks_batch, (100.0, a, 1.0, b, 0.2), {}),
        ("European", bs.implied_volatility_batch, (a, 100.0, 100.0, 1.0, 0.05, b), {}),
        ("European", am.exercise_boundary_batch, (a, 1.0, 0.05, b, 0.2), {}),
        ("American", am.call_price_batch, (a, 100.0, 1.0, 0.05, b, 0.2), {}),
        ("American", am.greeks_batch, (100.0, a, b, 0.05, 0.0, 0.2), {}),
        ("American", am.implied_volatility_batch, (a, 100.0, 100.0, 1.0, 0.05, 0.0), {"is_calls": b}),
        ("quote", mu.mid_price_batch_with_metrics, (a, b, cfg), {}),
        ("quote", mu.weighted_mid_price_batch, ([100.0], [101.0], a, b), {}),
        ("quote", mu.spread_pct_batch, (b, a), {}),
    ]


# NumPy's complex scalars convert through __float__ with a warning.
@pytest.mark.filterwarnings("ignore:Casting complex values to real")
@given(a=hostile, b=hostile)
def test_hostile_arguments_give_a_result_or_a_documented_error(tm, a, b):
    with threshold("2"):
        for kind, fn, args, kwargs in hostile_calls(tm, a, b):
            got = outcome(fn, *args, **kwargs)
            if got[0] == "raised":
                assert documented(kind, got[1], got[2]), (fn.__name__, got)
