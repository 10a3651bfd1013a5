// The policy record that every quote calculation is judged under: an
// optional ceiling on the relative spread and what to do with quotes that
// are abnormally wide or crossed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessamorin::market_utils {

// What a valid, uncrossed quote whose relative spread is above the ceiling
// yields. Codes are stable: they are the stored byte.
enum class AbnormalHandling : std::uint8_t {
  return_nan = 0,
  log_and_continue = 1,  // the mid, as if within the ceiling; nothing is written
  return_error = 2,      // NaN, like return_nan; quote functions never raise
};

// What a quote with bid > ask yields.
enum class CrossedHandling : std::uint8_t {
  return_nan = 0,
  swap_and_continue = 1,  // the value of the quote with its sides exchanged
  return_error = 2,       // NaN, like return_nan
};

struct MarketPricingConfig {
  // Largest accepted (ask - bid) / mid as a fraction; absent means no
  // ceiling. Stored as given: zero, negatives, infinities and NaN included.
  std::optional<double> max_spread_pct = 0.5;
  AbnormalHandling abnormal_handling = AbnormalHandling::return_nan;
  CrossedHandling crossed_handling = CrossedHandling::return_nan;
};

// Lower-case text names, used both for parsing and for display.
std::string_view name_of(AbnormalHandling h);
std::string_view name_of(CrossedHandling h);

// Exact, case-sensitive match against the names of the policy's own column;
// nothing is trimmed.
std::optional<AbnormalHandling> parse_abnormal_handling(std::string_view text);
std::optional<CrossedHandling> parse_crossed_handling(std::string_view text);

// The ceiling as a number for display: "NaN", "inf", "-inf"; scientific
// notation ("1e-5", "1.5e-5", "1e16") for non-zero magnitudes below 1e-4 or
// at least 1e16; otherwise fixed with at least one fraction digit ("0.5",
// "1.0", "-0.0"). Both forms use the shortest round-trip digits.
std::string debug_number(double x);

// "PricingConfig(max_spread_pct=Some(0.5), abnormal_handling='return_nan',
// crossed_handling='return_nan')", with "None" for an absent ceiling.
std::string describe(const MarketPricingConfig& config);

}  // namespace tessamorin::market_utils
