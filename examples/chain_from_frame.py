"""Prices an equity option chain held in a pandas DataFrame with the
Black-Scholes batch functions: call and put prices, call Greeks, and the
implied volatility recovered from the computed prices.

Columns go in as NumPy arrays (`Series.to_numpy()`, no copy for float64) and
the Arrow results come back as NumPy arrays through `numpy.asarray`.

    python examples/chain_from_frame.py
"""
import math

import numpy as np
import pandas as pd

from tessamorin import black_scholes

SPOT, RATE = 100.0, 0.04


def build_chain() -> pd.DataFrame:
    """Three expiries times nine strikes, with a mild volatility skew."""
    expiries = [0.25, 0.5, 1.0]
    strikes = np.arange(80.0, 121.0, 5.0)
    rows = [(t, k, 0.20 - 0.10 * math.log(k / SPOT)) for t in expiries for k in strikes]
    return pd.DataFrame(rows, columns=["expiry", "strike", "sigma"])


def price_chain(chain: pd.DataFrame) -> pd.DataFrame:
    strikes = chain["strike"].to_numpy()
    times = chain["expiry"].to_numpy()
    sigmas = chain["sigma"].to_numpy()
    out = chain.copy()
    # Scalars (spot, rate) broadcast against the columns.
    out["call"] = np.asarray(black_scholes.call_price_batch(SPOT, strikes, times, RATE, sigmas))
    out["put"] = np.asarray(black_scholes.put_price_batch(SPOT, strikes, times, RATE, sigmas))
    greeks = black_scholes.greeks_batch(SPOT, strikes, times, RATE, sigmas, is_call=True)
    for name, values in greeks.items():
        out[name] = np.asarray(values)
    ivs = black_scholes.implied_volatility_batch(out["call"].to_numpy(), SPOT, strikes, times, RATE, True)
    out["implied_vol"] = np.asarray(ivs)
    return out


def main() -> None:
    chain = price_chain(build_chain())
    with pd.option_context("display.width", 120, "display.float_format", "{:10.4f}".format):
        print(chain.to_string(index=False))
    parity = chain["call"] - chain["put"] - (SPOT - chain["strike"] * np.exp(-RATE * chain["expiry"]))
    print(f"\n{len(chain)} options; largest put-call parity gap {parity.abs().max():.2e}; "
          f"largest implied-volatility error {(chain['implied_vol'] - chain['sigma']).abs().max():.2e}")


if __name__ == "__main__":
    main()
