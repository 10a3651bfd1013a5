// Per-quote rules: mid, quantity-weighted mid, spread and relative spread.
//
// Inline and unchecked so that the scalar functions and the batch cores
// evaluate the very same expressions and agree to the bit. Unusable quotes
// give NaN; nothing here fails or raises.
//
// Terms: mid = (bid + ask) * 0.5 (see mid_of); relative spread = (ask - bid) / mid; a
// quote is valid when both sides are finite and not below zero (-0.0 is
// valid); crossed when bid > ask; abnormal when it is valid, uncrossed, the
// configuration has a ceiling, mid > 0, the relative spread is finite and
// strictly above the ceiling.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "market_utils/pricing_config.hpp"

namespace tessamorin::market_utils {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// (bid + ask) * 0.5. When the sum of two finite prices overflows, the halves
// are added instead: the mid of two finite prices is always finite, and the
// fallback leaves every other result unchanged to the bit.
inline double mid_of(double bid, double ask) {
  const double sum = bid + ask;
  if (std::isinf(sum) && std::isfinite(bid) && std::isfinite(ask)) return bid * 0.5 + ask * 0.5;
  return sum * 0.5;
}

inline bool is_valid_quote(double bid, double ask) {
  return std::isfinite(bid) && bid >= 0.0 && std::isfinite(ask) && ask >= 0.0;
}

// The mid if the configuration accepts the quote, otherwise NaN. Crossed
// quotes are never tested against the ceiling; a relative spread equal to
// the ceiling is accepted, a NaN ceiling accepts everything, and bid = ask
// = 0 gives 0.0 because the ceiling test needs mid > 0.
inline double mid_price_core(double bid, double ask, const MarketPricingConfig& config) {
  if (!is_valid_quote(bid, ask)) return kNaN;
  const double mid = mid_of(bid, ask);
  if (bid > ask)  // exchanging the sides gives the same sum, hence the same mid
    return config.crossed_handling == CrossedHandling::swap_and_continue ? mid : kNaN;
  if (!config.max_spread_pct) return mid;
  const double relative = (ask - bid) / mid;
  if (mid > 0.0 && std::isfinite(relative) && relative > *config.max_spread_pct)
    return config.abnormal_handling == AbnormalHandling::log_and_continue ? mid : kNaN;
  return mid;
}

// Each price weighted by the quantity on the opposite side, so a larger ask
// quantity pulls the value towards the bid. Applies only to a quote that
// mid_price_core accepts (the ceiling is tested on the plain quote) and only
// when both quantities are present and strictly positive (zero, negative
// and NaN fail); otherwise the plain mid. A crossed quote under
// swap_and_continue keeps each quantity on its own side: swapping prices
// together with their quantities gives the same number.
inline double weighted_mid_price_core(double bid, double ask, std::optional<double> bid_qty,
                                      std::optional<double> ask_qty,
                                      const MarketPricingConfig& config) {
  const double mid = mid_price_core(bid, ask, config);
  if (std::isnan(mid)) return kNaN;
  if (bid_qty && ask_qty && *bid_qty > 0.0 && *ask_qty > 0.0)
    return (*bid_qty * ask + bid * *ask_qty) / (*bid_qty + *ask_qty);
  return mid;
}

// ask - bid with no test: NaN and infinities propagate, crossed is negative.
inline double spread(double bid, double ask) { return ask - bid; }

// The relative spread as a fraction; NaN when crossed or mid is not > 0
// (which also rejects NaN inputs). A negative bid with a large enough ask
// passes.
inline double spread_pct(double bid, double ask) {
  if (bid > ask) return kNaN;
  const double mid = mid_of(bid, ask);
  return mid > 0.0 ? (ask - bid) / mid : kNaN;
}

}  // namespace tessamorin::market_utils
