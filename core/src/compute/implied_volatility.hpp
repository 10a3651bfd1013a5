// Scalar implied volatility of European options by Newton-Raphson.
//
// One scheme for the three models: start at sigma = 0.3, price at sigma,
// stop when |model price - price| is strictly below the model's tolerance
// (returning the sigma just tested), otherwise step by diff / vega. A step
// to a non-positive sigma restarts from 0.001; sigma has no upper limit.
// At most 100 updates, so NaN or infinite inputs end in a failure, never a
// hang. Only the checks below apply: the scalar market limits do not, and
// the rate is never tested.
//
// Each solver divides by its own model's vega, evaluated by the same inline
// element routine the Greeks use; in particular the Merton solver uses the
// Merton vega (dividend yield in d1 and the exp(-q t) factor), so that a
// large yield does not shorten every Newton step.
#pragma once

#include "compute/error.hpp"

namespace tessamorin {

struct ImpliedVolatilityScheme {
  static constexpr double kInitialSigma = 0.3;
  static constexpr int kMaxIterations = 100;
  static constexpr double kToleranceBlackScholes = 1e-8;  // absolute, in price units
  static constexpr double kToleranceBlack76 = 1e-6;
  static constexpr double kToleranceMerton = 1e-6;
  static constexpr double kMinVega = 1e-10;
  static constexpr double kSigmaFloor = 0.001;  // replaces a non-positive step result
};

// Fails with "price, s, k, and t must be positive" unless all four are
// positive (NaN passes), then with "Option price violates arbitrage bounds"
// when the price is below max(intrinsic, 0) against the discounted strike.
Result<double> black_scholes_implied_volatility(double price, double s, double k, double t,
                                                double r, bool is_call);

// Fails with "price, f, k, and t must be positive"; no arbitrage check.
Result<double> black76_implied_volatility(double price, double f, double k, double t, double r,
                                          bool is_call);

// Fails with "price, s, k, and t must be positive", then with the
// dividend-yield range message; no arbitrage check.
Result<double> merton_implied_volatility(double price, double s, double k, double t, double r,
                                         double q, bool is_call);

}  // namespace tessamorin
