"""Independent Python transcriptions of the normal functions and the model
formulas. Python's math.erf/exp/log/sqrt are the C library's, and every
expression below keeps the operation order of the native code, so the native
results must match these to the bit."""
import math

SQRT2 = 1.4142135623730951
INV_SQRT_2PI = 0.3989422804014327


def norm_cdf(x):
    if math.isnan(x):
        return x
    if x > 8.0:
        return 1.0
    if x < -8.0:
        return 0.0
    return (math.erf(x / SQRT2) + 1.0) * 0.5


def norm_pdf(x):
    if math.isnan(x):
        return x
    if abs(x) > 10.0:
        return 0.0
    return math.exp(x * (x * -0.5)) * INV_SQRT_2PI


def bs_terms(s, k, t, r, sigma):
    sqrt_t = math.sqrt(t)
    vol_sqrt_t = sigma * sqrt_t
    d1 = (math.log(s / k) + (sigma * sigma * 0.5 + r) * t) / vol_sqrt_t
    d2 = d1 - vol_sqrt_t
    return sqrt_t, vol_sqrt_t, d1, d2, math.exp(-r * t)


def bs_call(s, k, t, r, sigma):
    _, _, d1, d2, disc = bs_terms(s, k, t, r, sigma)
    return s * norm_cdf(d1) - k * disc * norm_cdf(d2)


def bs_put(s, k, t, r, sigma):
    _, _, d1, d2, disc = bs_terms(s, k, t, r, sigma)
    return k * disc * norm_cdf(-d2) - s * norm_cdf(-d1)


def bs_greeks(s, k, t, r, sigma, is_call=True):
    sqrt_t, _, d1, d2, disc = bs_terms(s, k, t, r, sigma)
    t1 = (s * norm_pdf(d1)) * (-sigma) / (sqrt_t + sqrt_t)
    if is_call:
        delta = norm_cdf(d1)
        theta = t1 - disc * (k * r) * norm_cdf(d2)
        rho = disc * (k * t) * norm_cdf(d2)
    else:
        delta = norm_cdf(d1) - 1.0
        theta = disc * (k * r) * norm_cdf(-d2) + t1
        rho = -(disc * (k * t)) * norm_cdf(-d2)
    return {
        "delta": delta,
        "gamma": norm_pdf(d1) / (sqrt_t * (sigma * s)),
        "vega": sqrt_t * (norm_pdf(d1) * s),
        "theta": theta,
        "rho": rho,
    }


# --- quote rules ------------------------------------------------------------
# A configuration is (ceiling or None, abnormal policy name, crossed policy name).
DEFAULT_QUOTE_CONFIG = (0.5, "return_nan", "return_nan")
NAN = float("nan")


def quote_mid(bid, ask):
    total = bid + ask
    if math.isinf(total) and math.isfinite(bid) and math.isfinite(ask):
        return bid * 0.5 + ask * 0.5  # the sum overflowed; the mid itself is finite
    return total * 0.5


def mid_price_core(bid, ask, config=DEFAULT_QUOTE_CONFIG):
    ceiling, abnormal, crossed = config
    if not (math.isfinite(bid) and bid >= 0.0 and math.isfinite(ask) and ask >= 0.0):
        return NAN
    mid = quote_mid(bid, ask)
    if bid > ask:
        return mid if crossed == "swap_and_continue" else NAN
    if ceiling is None:
        return mid
    relative = (ask - bid) / mid if mid != 0.0 else NAN
    if mid > 0.0 and math.isfinite(relative) and relative > ceiling:
        return mid if abnormal == "log_and_continue" else NAN
    return mid


def weighted_mid_price_core(bid, ask, bid_qty=None, ask_qty=None, config=DEFAULT_QUOTE_CONFIG):
    mid = mid_price_core(bid, ask, config)
    if math.isnan(mid):
        return NAN
    if bid_qty is not None and ask_qty is not None and bid_qty > 0.0 and ask_qty > 0.0:
        return (bid_qty * ask + bid * ask_qty) / (bid_qty + ask_qty)
    return mid


def spread_pct(bid, ask):
    if bid > ask:
        return NAN
    mid = quote_mid(bid, ask)
    return (ask - bid) / mid if mid > 0.0 else NAN


def broadcast_at(column, i):
    return column[0] if len(column) == 1 else column[i]


def mid_price_metrics(bids, asks, config):
    """Values and (total, nan, crossed, abnormal, mean_spread, max_spread)."""
    ceiling = config[0]
    n = max(len(bids), len(asks))
    values, collected, max_spread = [], [], 0.0
    nan = crossed = abnormal = 0
    for i in range(n):
        b, a = broadcast_at(bids, i), broadcast_at(asks, i)
        mid = quote_mid(b, a)
        try:
            r = (a - b) / mid
        except ZeroDivisionError:  # IEEE: x / 0 is +-inf or NaN, never finite
            r = NAN
        if b > a:
            crossed += 1
        if ceiling is not None and mid > 0.0 and math.isfinite(r) and r > ceiling:
            abnormal += 1
        if mid > 0.0 and math.isfinite(r) and r >= 0.0:
            collected.append(r)
            if r > max_spread:
                max_spread = r
        value = mid_price_core(b, a, config)
        values.append(value)
        if math.isnan(value):
            nan += 1
    total = -0.0
    for r in collected:
        total += r
    mean = total / float(len(collected)) if collected else 0.0
    return values, (n, nan, crossed, abnormal, mean, max_spread)
