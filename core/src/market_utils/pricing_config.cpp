#include "market_utils/pricing_config.hpp"

#include <charconv>
#include <cmath>

namespace tessamorin::market_utils {

std::string_view name_of(AbnormalHandling h) {
  switch (h) {
    case AbnormalHandling::log_and_continue:
      return "log_and_continue";
    case AbnormalHandling::return_error:
      return "return_error";
    case AbnormalHandling::return_nan:
      break;
  }
  return "return_nan";
}

std::string_view name_of(CrossedHandling h) {
  switch (h) {
    case CrossedHandling::swap_and_continue:
      return "swap_and_continue";
    case CrossedHandling::return_error:
      return "return_error";
    case CrossedHandling::return_nan:
      break;
  }
  return "return_nan";
}

std::optional<AbnormalHandling> parse_abnormal_handling(std::string_view text) {
  for (auto h : {AbnormalHandling::return_nan, AbnormalHandling::log_and_continue,
                 AbnormalHandling::return_error})
    if (text == name_of(h)) return h;
  return std::nullopt;
}

std::optional<CrossedHandling> parse_crossed_handling(std::string_view text) {
  for (auto h : {CrossedHandling::return_nan, CrossedHandling::swap_and_continue,
                 CrossedHandling::return_error})
    if (text == name_of(h)) return h;
  return std::nullopt;
}

std::string debug_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation of the largest double needs 309 digits plus sign; the
  // shortest fixed form never reaches below 1e-4 here.
  char buf[400];
  const double magnitude = std::fabs(x);
  if (x != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    // to_chars writes "1.5e-05" / "1e+16": drop the "+" and the exponent's
    // leading zeros.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view text(buf, res.ptr);
    const auto e = text.find('e');
    std::string out(text.substr(0, e + 1));
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    } else if (exponent.front() == '+') {
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe(const MarketPricingConfig& config) {
  std::string out = "PricingConfig(max_spread_pct=";
  if (config.max_spread_pct) {
    out += "Some(";
    out += debug_number(*config.max_spread_pct);
    out += ')';
  } else {
    out += "None";
  }
  out += ", abnormal_handling='";
  out += name_of(config.abnormal_handling);
  out += "', crossed_handling='";
  out += name_of(config.crossed_handling);
  out += "')";
  return out;
}

}  // namespace tessamorin::market_utils
