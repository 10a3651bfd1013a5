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


# The batch implied-volatility solver: damped Newton from 0.2, |diff| < 1e-8,
# steps clamped to [0.001, 5], NaN after 100 model prices or when vega
# < 1e-10. math.fmax-like clamping: a NaN step falls back to the bound.
def _fmax(a, b):
    return b if math.isnan(a) else (a if math.isnan(b) else max(a, b))


def _fmin(a, b):
    return b if math.isnan(a) else (a if math.isnan(b) else min(a, b))


def _newton(price, lower, w, model_at):
    if lower > price:
        return math.nan
    s = 0.2
    for _ in range(100):
        model, d1 = model_at(s)
        diff = model - price
        if abs(diff) < 1e-8:
            return s
        vega = math.exp(d1 * d1 * -0.5) * w
        if vega < 1e-10:
            return math.nan
        s = s - diff / vega
        s = _fmin(_fmax(s, 0.001), 5.0)
    return math.nan


def bs_batch_iv(price, s, k, t, r, is_call):
    if price <= 0 or s <= 0 or k <= 0 or t <= 0:
        return math.nan
    sqrt_t = math.sqrt(t)
    v = k * math.exp(t * (-r))
    lower = _fmax(s - v, 0.0) if is_call else _fmax(v - s, 0.0)
    w = sqrt_t * s * INV_SQRT_2PI

    def model_at(vol):
        d1 = ((vol * vol * 0.5 + r) * t + math.log(s / k)) / (vol * sqrt_t)
        d2 = d1 - vol * sqrt_t
        if is_call:
            return norm_cdf(d1) * s - norm_cdf(d2) * v, d1
        return norm_cdf(-d2) * v - norm_cdf(-d1) * s, d1

    return _newton(price, lower, w, model_at)


def b76_batch_iv(price, f, k, t, r, is_call):
    if price <= 0 or f <= 0 or k <= 0 or t <= 0:
        return math.nan
    sqrt_t = math.sqrt(t)
    d = math.exp(t * (-r))
    lower = _fmax((f - k) * d, 0.0) if is_call else _fmax((k - f) * d, 0.0)
    w = sqrt_t * (f * d) * INV_SQRT_2PI

    def model_at(vol):
        d1 = (vol * vol * 0.5 * t + math.log(f / k)) / (vol * sqrt_t)
        d2 = d1 - vol * sqrt_t
        if is_call:
            return (f * norm_cdf(d1) - norm_cdf(d2) * k) * d, d1
        return (norm_cdf(-d2) * k - f * norm_cdf(-d1)) * d, d1

    return _newton(price, lower, w, model_at)


def merton_batch_iv(price, s, k, t, r, q, is_call):
    if price <= 0 or s <= 0 or k <= 0 or t <= 0:
        return math.nan
    sqrt_t = math.sqrt(t)
    u = s * math.exp(-q * t)
    v = k * math.exp(-r * t)
    lower = _fmax(u - v, 0.0) if is_call else _fmax(v - u, 0.0)
    w = u * sqrt_t * INV_SQRT_2PI

    def model_at(vol):
        d1 = (t * (vol * vol * 0.5 + (r - q)) + math.log(s / k)) / (vol * sqrt_t)
        d2 = d1 - vol * sqrt_t
        if is_call:
            return norm_cdf(d1) * u - norm_cdf(d2) * v, d1
        return norm_cdf(-d2) * v - norm_cdf(-d1) * u, d1

    return _newton(price, lower, w, model_at)
