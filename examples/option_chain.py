"""Prices and Greeks of a small equity option chain under Black-Scholes,
printed as a table."""
import tessamorin
from tessamorin import black_scholes

SPOT, EXPIRY, RATE, VOL = 100.0, 0.5, 0.04, 0.22
STRIKES = [80.0, 90.0, 95.0, 100.0, 105.0, 110.0, 120.0]

print(f"tessamorin {tessamorin.__version__}: S={SPOT}, t={EXPIRY}y, r={RATE}, sigma={VOL}")
header = f"{'strike':>7} {'call':>9} {'put':>9} {'delta':>8} {'gamma':>8} {'vega':>8} {'theta':>8} {'rho':>8}"
print(header)
print("-" * len(header))
for k in STRIKES:
    call = black_scholes.call_price(SPOT, k, EXPIRY, RATE, VOL)
    put = black_scholes.put_price(SPOT, k, EXPIRY, RATE, VOL)
    g = black_scholes.greeks(SPOT, k, EXPIRY, RATE, VOL, is_call=True)
    print(f"{k:7.1f} {call:9.4f} {put:9.4f} {g['delta']:8.4f} {g['gamma']:8.5f} "
          f"{g['vega']:8.3f} {g['theta']:8.3f} {g['rho']:8.3f}")
