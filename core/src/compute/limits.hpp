// Scalar input limits shared by every European and American price and Greek.
//
// Checks run in a fixed order and the first broken rule is reported:
//   1. finiteness of spot/forward, strike, time, rate, volatility;
//   2. positivity of spot/forward, strike, time, volatility (-0.0 fails);
//   3. ranges of the same five inputs, in the same order;
//   4. the dividend yield (Merton and American variants only).
#pragma once

#include "compute/error.hpp"

namespace tessamorin {

struct Limits {
  static constexpr double kPriceMin = 0.01;          // spot, forward, strike: inclusive
  static constexpr double kPriceMax = 2147483648.0;  // 2^31, exclusive
  static constexpr double kTimeMin = 0.001;          // years, inclusive
  static constexpr double kTimeMax = 100.0;          // inclusive
  static constexpr double kRateMaxAbs = 1.0;         // |r| <= 1, inclusive
  static constexpr double kVolMin = 0.005;           // inclusive
  static constexpr double kVolMax = 5.0;             // inclusive
  static constexpr double kDividendMaxAbs = 1.0;     // |q| <= 1, inclusive
};

// The label of the first input: "spot" for Black-Scholes, Merton and
// American, "forward" for Black76.
enum class Underlying { spot, forward };

// Checks 1 to 3.
Status validate_market_inputs(Underlying underlying, double s, double k, double t, double r,
                              double sigma);

// Checks 1 to 4, first input labelled "spot".
Status validate_market_inputs_with_dividend(double s, double k, double t, double r, double q,
                                            double sigma);

// Check 4 alone; NaN fails. Also used by the implied-volatility solvers.
Status validate_dividend_yield(double q);

}  // namespace tessamorin
