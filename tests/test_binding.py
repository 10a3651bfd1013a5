"""Argument binding and conversion: CPython's own error wording, the float
protocol, the boolean flag, and the order in which errors are reported."""
import pytest

np = pytest.importorskip("numpy")

ARGS = (100, 100, 1, 0.05, 0.2)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda f: f.call_price(100, 100, 1, 0.05), "call_price() missing 1 required positional argument: 'sigma'"),
        (lambda f: f.call_price(100, 100, 1), "call_price() missing 2 required positional arguments: 'r' and 'sigma'"),
        (lambda f: f.call_price(), "call_price() missing 5 required positional arguments: 's', 'k', 't', 'r', and 'sigma'"),
        (lambda f: f.call_price(k=1, t=1, r=0, sigma=1), "call_price() missing 1 required positional argument: 's'"),
        (lambda f: f.greeks(*ARGS, True, 7), "greeks() takes from 5 to 6 positional arguments but 7 were given"),
        (lambda f: f.call_price(*ARGS, 6), "call_price() takes 5 positional arguments but 6 were given"),
        (lambda f: f.call_price(*ARGS, x=1), "call_price() got an unexpected keyword argument 'x'"),
        (lambda f: f.call_price(*ARGS, s=1), "call_price() got multiple values for argument 's'"),
        # Keyword problems are reported before the positional count, as CPython does.
        (lambda f: f.call_price(*ARGS, 6, x=1), "call_price() got an unexpected keyword argument 'x'"),
        (lambda f: f.greeks(*ARGS, True, is_call=False), "greeks() got multiple values for argument 'is_call'"),
    ],
)
def test_binding_errors(tm, call, message):
    with pytest.raises(TypeError) as exc:
        call(tm.black_scholes)
    assert str(exc.value) == message


def greeks(s, k, t, r, sigma, is_call=True):
    """A Python function with the signature of black_scholes.greeks."""


def test_binding_matches_python_wording(tm):
    for args, kwargs in [((1, 2, 3, 4, 5, 6, 7), {}), ((1, 2), {}), ((1,), {"s": 2}), ((), {"q": 1})]:
        with pytest.raises(TypeError) as ours:
            tm.black_scholes.greeks(*args, **kwargs)
        with pytest.raises(TypeError) as theirs:
            greeks(*args, **kwargs)
        assert str(ours.value) == str(theirs.value)


def test_keywords_and_positionals_agree(tm):
    bs = tm.black_scholes
    assert bs.call_price(*ARGS) == bs.call_price(s=100, k=100, t=1, r=0.05, sigma=0.2)
    assert bs.call_price(*ARGS) == bs.call_price(100, 100, sigma=0.2, r=0.05, t=1)


def test_keyword_names_need_not_be_interned(tm):
    name = "".join(["sig", "ma"])  # built at run time, not interned
    assert tm.black_scholes.call_price(100, 100, 1, 0.05, **{name: 0.2}) == tm.black_scholes.call_price(*ARGS)


class WithFloat:
    def __float__(self):
        return 100.0


class WithIndex:
    def __index__(self):
        return 100


class RaisesInFloat:
    def __float__(self):
        raise KeyError("inside __float__")


@pytest.mark.parametrize("s", [100, 100.0, np.float64(100), np.float32(100), np.int64(100), WithFloat(), WithIndex()])
def test_float_protocol_accepts(tm, s):
    assert tm.black_scholes.call_price(s, 100, 1, 0.05, 0.2) == tm.black_scholes.call_price(100.0, 100, 1, 0.05, 0.2)


@pytest.mark.parametrize(
    "args, message",
    [
        (("100", 100, 1, 0.05, 0.2), "argument 's': must be real number, not str"),
        ((100, 100, 1, 0.05, None), "argument 'sigma': must be real number, not NoneType"),
        ((100, [1], 1, 0.05, 0.2), "argument 'k': must be real number, not list"),
        # A type error is reported before a range error of an earlier argument.
        ((-1, 100, 1, 0.05, "x"), "argument 'sigma': must be real number, not str"),
        (("x", -1, 1, 0.05, 0.2), "argument 's': must be real number, not str"),
    ],
)
def test_float_conversion_errors(tm, args, message):
    with pytest.raises(TypeError) as exc:
        tm.black_scholes.call_price(*args)
    assert str(exc.value) == message
    assert exc.value.__cause__ is None


def test_conversion_error_keeps_cause(tm):
    class Chained:
        def __float__(self):
            try:
                raise LookupError("root")
            except LookupError as root:
                raise TypeError("bad float") from root

    with pytest.raises(TypeError) as exc:
        tm.black_scholes.call_price(Chained(), 100, 1, 0.05, 0.2)
    assert str(exc.value) == "argument 's': bad float"
    assert isinstance(exc.value.__cause__, LookupError)


@pytest.mark.parametrize("value, exc_type", [(10**400, OverflowError), (RaisesInFloat(), KeyError)])
def test_non_type_errors_pass_unchanged(tm, value, exc_type):
    with pytest.raises(exc_type) as exc:
        tm.black_scholes.call_price(value, 100, 1, 0.05, 0.2)
    assert not str(exc.value).startswith("argument")


@pytest.mark.parametrize("flag, is_call", [(True, True), (False, False), (np.bool_(True), True), (np.bool_(False), False)])
def test_flag_accepts_bools(tm, flag, is_call):
    assert tm.black_scholes.greeks(*ARGS, flag) == tm.black_scholes.greeks(*ARGS, is_call=is_call)


def test_flag_default_is_call(tm):
    assert tm.black_scholes.greeks(*ARGS) == tm.black_scholes.greeks(*ARGS, is_call=True)


@pytest.mark.parametrize("flag", [1, 0, None, 1.0, "True", np.int64(1), np.array([True])])
def test_flag_rejects_non_bools(tm, flag):
    with pytest.raises(TypeError) as exc:
        tm.black_scholes.greeks(*ARGS, is_call=flag)
    assert str(exc.value).startswith("argument 'is_call': ")
    assert "cannot be converted to a boolean" in str(exc.value)


def test_flag_checked_before_limits(tm):
    with pytest.raises(TypeError):
        tm.black_scholes.greeks(-1, 100, 1, 0.05, 0.2, None)


def test_model_errors_are_value_errors_without_cause(tm):
    with pytest.raises(ValueError) as exc:
        tm.black_scholes.call_price(-1, 100, 1, 0.05, 0.2)
    assert str(exc.value) == "spot must be positive (got -1)"
    assert exc.value.__cause__ is None and exc.value.__context__ is None
