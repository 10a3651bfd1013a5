"""Fits an implied-volatility smile to quoted option prices and saves it as a
PNG.

The quotes are synthetic: out-of-the-money puts and calls priced on a known
smile, with a bid/ask spread and some noise around the model price, plus two
broken quotes (a crossed one and one far too wide). Mid prices come from
`market_utils.mid_price_batch_with_metrics`, which turns the broken quotes
into NaN and counts them; the implied volatilities of the mids come from
`black_scholes.implied_volatility_batch`; a quadratic in log-moneyness is
fitted to the finite ones.

    python examples/iv_smile.py --out smile.png
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

from tessamorin import black_scholes, market_utils

SPOT, EXPIRY, RATE = 100.0, 0.5, 0.03
# The smile the quotes are made from: sigma = a + b * x + c * x * x with x = ln(K / S).
TRUE_SMILE = (0.21, -0.15, 0.40)


def smile(coefficients: tuple[float, float, float], x: np.ndarray) -> np.ndarray:
    a, b, c = coefficients
    return a + b * x + c * x * x


def make_quotes(rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    strikes = np.arange(70.0, 131.0, 2.5)
    is_calls = strikes >= SPOT  # out-of-the-money side of each strike
    sigmas = smile(TRUE_SMILE, np.log(strikes / SPOT))
    calls = np.asarray(black_scholes.call_price_batch(SPOT, strikes, EXPIRY, RATE, sigmas))
    puts = np.asarray(black_scholes.put_price_batch(SPOT, strikes, EXPIRY, RATE, sigmas))
    fair = np.where(is_calls, calls, puts)
    half_spread = 0.01 + 0.03 * fair
    noise = rng.normal(0.0, 0.15, fair.size) * half_spread
    bids = np.maximum(fair - half_spread + noise, 0.0)
    asks = fair + half_spread + noise
    bids[3], asks[3] = asks[3], bids[3]  # a crossed quote
    asks[-2] = bids[-2] * 4.0 + 1.0  # a quote far wider than the 50 % ceiling
    return strikes, is_calls, bids, asks


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="smile.png", help="where to write the PNG")
    args = parser.parse_args()

    strikes, is_calls, bids, asks = make_quotes(np.random.default_rng(7))
    mids, metrics = market_utils.mid_price_batch_with_metrics(bids, asks, market_utils.PricingConfig())
    print(metrics)

    def implied(prices: np.ndarray) -> np.ndarray:
        return np.asarray(black_scholes.implied_volatility_batch(prices, SPOT, strikes, EXPIRY, RATE, is_calls))

    iv_mid, iv_bid, iv_ask = implied(mids), implied(bids), implied(asks)
    x = np.log(strikes / SPOT)
    usable = np.isfinite(iv_mid)
    c, b, a = np.polyfit(x[usable], iv_mid[usable], 2)
    print(f"{usable.sum()} of {strikes.size} quotes used")
    print(f"fitted smile: a={a:.4f} b={b:.4f} c={c:.4f} (quotes made from a={TRUE_SMILE[0]} "
          f"b={TRUE_SMILE[1]} c={TRUE_SMILE[2]})")

    fine = np.linspace(strikes[0], strikes[-1], 200)
    fig, ax = plt.subplots(figsize=(8, 5))
    ax.vlines(strikes, iv_bid, iv_ask, color="0.75", linewidth=3, label="bid-ask implied volatility")
    ax.plot(strikes[usable], iv_mid[usable], "o", color="tab:blue", label="mid implied volatility")
    ax.plot(strikes[~usable], smile((a, b, c), x[~usable]), "x", color="tab:red", markersize=9,
            label="rejected quote (NaN mid), on the fit")
    ax.plot(fine, smile((a, b, c), np.log(fine / SPOT)), color="tab:orange", label="fitted quadratic")
    ax.plot(fine, smile(TRUE_SMILE, np.log(fine / SPOT)), "--", color="0.3", linewidth=1, label="smile of the quotes")
    ax.axvline(SPOT, color="0.85", linewidth=1, zorder=0)
    ax.set_xlabel("strike")
    ax.set_ylabel("implied volatility")
    ax.set_title(f"Implied-volatility smile, S={SPOT:g}, T={EXPIRY:g}y (puts left of spot, calls right)")
    ax.legend(loc="upper center")
    fig.tight_layout()
    fig.savefig(args.out, dpi=100)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
