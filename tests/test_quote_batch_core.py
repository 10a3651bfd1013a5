"""The native quote batch cores, broadcasting and the metrics rule, driven
through a small C++ driver (tests/native/quote_batch_driver.cpp) compiled
against core/. Results must equal the scalar functions to the bit."""
import itertools
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import reference as ref
from conftest import assert_same_bits

NAN = float("nan")
INF = float("inf")
ROOT = Path(__file__).resolve().parents[1]
DEFAULT = (0.5, "return_nan", "return_nan")


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    core = ROOT / "core" / "src"
    if compiler is None or not core.is_dir():
        pytest.skip("needs a C++ compiler and the source tree")
    exe = tmp_path_factory.mktemp("native") / "quote_batch_driver"
    sources = [ROOT / "tests" / "native" / "quote_batch_driver.cpp",
               core / "market_utils" / "pricing_config.cpp",
               core / "market_utils" / "batch" / "broadcast.cpp",
               core / "market_utils" / "batch" / "quote_batch.cpp"]
    # The compiler and the driver are plain programs: a sanitizer runtime
    # preloaded for the interpreter (scripts/sanitize.sh) stays out of them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([compiler, "-std=c++23", "-O2", "-ffp-contract=off", "-fno-fast-math",
                    f"-I{core}", *map(str, sources), "-o", str(exe)], check=True, env=env)

    def ask(*lines):
        out = subprocess.run([str(exe)], input="\n".join(lines) + "\n", capture_output=True,
                             text=True, check=True, env=env).stdout
        return out.splitlines()

    return ask


def column(values):
    return "-" if values is None else " ".join([str(len(values)), *map(repr, values)])


def config_text(config):
    ceiling, abnormal, crossed = config
    return f"{'none' if ceiling is None else repr(ceiling)} {abnormal} {crossed}"


def core_command(core, chunk, bids, asks, config=DEFAULT, bid_qtys=None, ask_qtys=None):
    parts = [core, str(chunk)]
    if core in ("mid", "weighted"):
        parts.append(config_text(config))
    parts += [column(bids), column(asks)]
    if core == "weighted":
        parts += [column(bid_qtys), column(ask_qtys)]
    return " ".join(parts)


def from_bits(word):
    return struct.unpack("<d", struct.pack("<Q", int(word, 16)))[0]


def values_of(line):
    assert line.startswith("ok"), line
    return [from_bits(w) for w in line.split()[1:]]


def assert_same_values(actual, expected):
    assert len(actual) == len(expected)
    for a, e in zip(actual, expected):
        assert_same_bits(a, e)


@pytest.mark.parametrize(
    "lengths, answer",
    [
        ((5, 1, 1, 1, 1), "ok 5"),
        ((1, 1), "ok 1"),
        ((0, 0, 0), "ok 0"),
        ((5, 3, 1), "error Array at index 1 has incompatible length 3 for broadcasting (expected 1 or 5)"),
        # The largest length is n wherever it stands.
        ((3, 5, 1), "error Array at index 0 has incompatible length 3 for broadcasting (expected 1 or 5)"),
        ((0, 1), "error Array at index 0 has incompatible length 0 for broadcasting (expected 1 or 1)"),
        ((2, 2, 3, 2), "error Array at index 0 has incompatible length 2 for broadcasting (expected 1 or 3)"),
    ],
)
def test_broadcast_length(driver, lengths, answer):
    assert driver("broadcast " + " ".join(map(str, lengths))) == [answer]


@pytest.mark.parametrize(
    "command, expected",
    [
        (("mid", [100.0, 100.0], [101.0, 200.0]), [100.5, NAN]),
        (("mid", [100.0], [101.0, 102.0, 103.0]), [100.5, 101.0, 101.5]),
        (("mid", [], []), []),
        (("weighted", [100.0], [101.0], DEFAULT, [10.0, 20.0], [30.0, 30.0]), [100.25, 100.4]),
        # Only bid_qtys given: the plain mid everywhere.
        (("weighted", [100.0, 100.0], [101.0, 101.0], DEFAULT, [10.0, 20.0], None), [100.5, 100.5]),
        (("spread", [101.0], [100.0]), [-1.0]),
        (("spread_pct", [100.0, 101.0, 0.0], [101.0, 100.0, 0.0]), [0.009950248756218905, NAN, NAN]),
    ],
)
def test_core_examples(driver, command, expected):
    core, *args = command
    assert_same_values(values_of(driver(core_command(core, 0, *args))[0]), expected)


@pytest.mark.parametrize(
    "command, message",
    [
        (("mid", [], [1.0]), "Array at index 0 has incompatible length 0 for broadcasting (expected 1 or 1)"),
        (("spread", [1.0, 2.0, 3.0], [1.0, 2.0]),
         "Array at index 1 has incompatible length 2 for broadcasting (expected 1 or 3)"),
        # ask_qtys takes index 2 when bid_qtys is omitted, 3 otherwise.
        (("weighted", [100.0] * 3, [101.0] * 3, DEFAULT, None, [1.0, 2.0]),
         "Array at index 2 has incompatible length 2 for broadcasting (expected 1 or 3)"),
        (("weighted", [100.0] * 3, [101.0] * 3, DEFAULT, [1.0], [1.0, 2.0]),
         "Array at index 3 has incompatible length 2 for broadcasting (expected 1 or 3)"),
        (("weighted", [100.0], [101.0], DEFAULT, [], None),
         "Array at index 2 has incompatible length 0 for broadcasting (expected 1 or 1)"),
        (("metrics_spread_pct", [1.0, 2.0], [1.0, 2.0, 3.0]),
         "Array at index 0 has incompatible length 2 for broadcasting (expected 1 or 3)"),
    ],
)
def test_core_broadcast_errors(driver, command, message):
    core, *args = command
    if core == "metrics_spread_pct":
        line = f"metrics {config_text(DEFAULT)} {column(args[0])} {column(args[1])}"
    else:
        line = core_command(core, 0, *args)
    assert driver(line) == ["error " + message]


EDGE = [0.0, -0.0, 1.0, 3.0, 5.0, 100.0, 101.0, 120.0, 200.0, -1.0, NAN, INF, 1e308, 1.7e308]
CONFIGS = [DEFAULT, (None, "return_nan", "return_nan"), (NAN, "log_and_continue", "swap_and_continue"),
           (-0.25, "return_error", "swap_and_continue"), (0.1, "log_and_continue", "return_error")]


@pytest.mark.parametrize("chunk", [0, 1, 7])
def test_cores_equal_scalar_functions(tm, driver, chunk):
    """Every edge pair as one batch, also broadcast against a single quote,
    equals the scalar functions to the bit, however the range is split."""
    mu = tm.market_utils
    pairs = list(itertools.product(EDGE, repeat=2))
    bids = [b for b, _ in pairs]
    asks = [a for _, a in pairs]
    bid_qtys = [10.0, 0.0, NAN, 3.0, INF, 1.0, 5e-324] * 28
    ask_qtys = [30.0] * len(pairs)
    assert len(bid_qtys) == len(pairs)
    lines, expected = [], []
    for config in CONFIGS:
        obj = mu.PricingConfig.with_config(*config)
        lines.append(core_command("mid", chunk, bids, asks, config))
        expected.append([mu.mid_price_with_config(b, a, obj) for b, a in pairs])
        lines.append(core_command("weighted", chunk, bids, asks, config, bid_qtys, ask_qtys))
        expected.append([mu.weighted_mid_price_with_config(b, a, obj, bq, aq)
                         for (b, a), bq, aq in zip(pairs, bid_qtys, ask_qtys)])
        lines.append(core_command("weighted", chunk, [100.0], asks, config, [10.0], ask_qtys))
        expected.append([mu.weighted_mid_price_with_config(100.0, a, obj, 10.0, aq)
                         for a, aq in zip(asks, ask_qtys)])
    lines.append(core_command("spread", chunk, bids, asks))
    expected.append([mu.spread(b, a) for b, a in pairs])
    lines.append(core_command("spread_pct", chunk, bids, [101.0]))
    expected.append([mu.spread_pct(b, 101.0) for b in bids])
    for line, want in zip(driver(*lines), expected):
        assert_same_values(values_of(line), want)


def metrics_of(driver, bids, asks, config):
    values, counters, text = driver(f"metrics {config_text(config)} {column(bids)} {column(asks)}")[0].split(" ; ")
    total, nan, crossed, abnormal, mean, max_ = counters.split()
    return (values_of(values),
            (int(total), int(nan), int(crossed), int(abnormal), from_bits(mean), from_bits(max_)), text)


def test_metrics_example(driver):
    values, metrics, text = metrics_of(driver, [100.0, 101.0, NAN], [120.0, 100.0, 1.0],
                                       (0.1, "log_and_continue", "return_nan"))
    assert_same_values(values, [110.0, NAN, NAN])
    assert metrics == (3, 2, 1, 1, 0.18181818181818182, 0.18181818181818182)
    assert text == "BatchMetrics(total=3, nan=2, crossed=1, abnormal=1, mean_spread=18.18%, max_spread=18.18%)"


def test_metrics_of_empty_batch(driver):
    values, metrics, text = metrics_of(driver, [], [], DEFAULT)
    assert values == [] and metrics == (0, 0, 0, 0, 0.0, 0.0)
    assert text == "BatchMetrics(total=0, nan=0, crossed=0, abnormal=0, mean_spread=0.00%, max_spread=0.00%)"


@pytest.mark.parametrize(
    "bids, asks, config, counters",
    [
        # No ceiling: nothing is abnormal, however wide.
        ([1.0, 100.0], [100.0, 101.0], (None, "return_nan", "return_nan"), (2, 0, 0, 0)),
        # Abnormal counts regardless of validity, crossing and policy: a
        # negative bid (r = 4), and a crossed quote (r < 0) under a negative
        # ceiling; the crossed one is swapped, so only the invalid one is NaN.
        ([-1.0, 101.0], [3.0, 100.0], (-1.0, "log_and_continue", "swap_and_continue"), (2, 1, 1, 2)),
        ([-1.0, 101.0], [3.0, 100.0], (3.5, "return_nan", "return_nan"), (2, 2, 1, 1)),
        # A NaN side is never crossed, and NaN quotes are not collected.
        ([NAN, 2.0], [1.0, NAN], DEFAULT, (2, 2, 0, 0)),
    ],
)
def test_metrics_counters(driver, bids, asks, config, counters):
    _, metrics, _ = metrics_of(driver, bids, asks, config)
    assert metrics[:4] == counters


def test_metrics_match_reference_on_edge_grid(driver):
    pairs = list(itertools.product(EDGE + [-1e308, 5e-324], repeat=2))
    bids = [b for b, _ in pairs]
    asks = [a for _, a in pairs]
    for config in CONFIGS:
        values, metrics, _ = metrics_of(driver, bids, asks, config)
        want_values, want_metrics = ref.mid_price_metrics(bids, asks, config)
        assert_same_values(values, want_values)
        assert metrics[:4] == want_metrics[:4]
        assert_same_bits(metrics[4], want_metrics[4])
        assert_same_bits(metrics[5], want_metrics[5])
    # Broadcast single bid.
    values, metrics, _ = metrics_of(driver, [99.0], asks, DEFAULT)
    want_values, want_metrics = ref.mid_price_metrics([99.0], asks, DEFAULT)
    assert_same_values(values, want_values)
    assert metrics[:4] == want_metrics[:4] and metrics[4:] == want_metrics[4:]


@pytest.mark.parametrize(
    "fraction, shown",
    [
        (0.0, "0.00"),
        (0.01, "1.00"),
        (0.18181818181818182, "18.18"),
        # Exact ties go to the even digit: 100 * x is exactly 0.125, 0.375, 0.625, 2.5.
        (0.00125, "0.12"),
        (0.00375, "0.38"),
        (0.00625, "0.62"),
        (0.025, "2.50"),
        (0.00005, "0.01"),  # 100 * x = 0.005000000000000001: above the tie
        (0.01005, "1.00"),  # 100 * x = 1.0049999999999999: the exact value rounds down
        (0.0000001, "0.00"),
        (12345.678, "1234567.80"),
        (1e300, format(100.0 * 1e300, ".2f")),  # all 303 digits of the exact value
        (2e306, "inf"),  # the product overflows
    ],
)
def test_percent_form(driver, fraction, shown):
    assert driver(f"pct {fraction!r}") == [shown]


def test_percent_form_matches_python_formatting(driver):
    """Python's '.2f' is correctly rounded from the exact value, ties to even."""
    import random

    rng = random.Random(5)
    values = [rng.random() * 10 ** rng.randint(-8, 6) for _ in range(2000)]
    values += [k / 800 for k in range(800)]  # many exact ties after * 100
    answers = driver(*(f"pct {v!r}" for v in values))
    assert answers == [format(100.0 * v, ".2f") for v in values]
