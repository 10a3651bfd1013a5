#include "compute/limits.hpp"

#include <cmath>
#include <string>

#include "format.hpp"

namespace tessamorin {
namespace {

struct Input {
  const char* label;
  double value;
};

std::unexpected<Error> broken(const char* label, const char* rule, double value) {
  return fail(std::string(label) + rule + " (got " + format_number(value) + ")");
}

std::unexpected<Error> out_of_range(const Input& in, double lo, double hi, char close) {
  return fail(std::string(in.label) + " out of range [" + format_number(lo) + ", " +
              format_number(hi) + close + " (got " + format_number(in.value) + ")");
}

}  // namespace

namespace {

// The checks of validate_market_inputs, in order, with their messages; only
// reached when some check fails.
[[gnu::noinline, gnu::cold]] Status report_market_inputs(Underlying underlying, double s, double k,
                                                         double t, double r, double sigma) {
  const char* first = underlying == Underlying::forward ? "forward" : "spot";
  const Input inputs[5] = {{first, s}, {"strike", k}, {"time", t}, {"rate", r}, {"volatility", sigma}};

  for (const Input& in : inputs)
    if (!std::isfinite(in.value)) return broken(in.label, " must be finite", in.value);

  for (const Input& in : {inputs[0], inputs[1], inputs[2], inputs[4]})
    if (in.value <= 0.0) return broken(in.label, " must be positive", in.value);

  using L = Limits;
  if (!(s >= L::kPriceMin && s < L::kPriceMax)) return out_of_range(inputs[0], L::kPriceMin, L::kPriceMax, ')');
  if (!(k >= L::kPriceMin && k < L::kPriceMax)) return out_of_range(inputs[1], L::kPriceMin, L::kPriceMax, ')');
  if (!(t >= L::kTimeMin && t <= L::kTimeMax)) return out_of_range(inputs[2], L::kTimeMin, L::kTimeMax, ']');
  if (!(std::fabs(r) <= L::kRateMaxAbs)) return out_of_range(inputs[3], -L::kRateMaxAbs, L::kRateMaxAbs, ']');
  if (!(sigma >= L::kVolMin && sigma <= L::kVolMax)) return out_of_range(inputs[4], L::kVolMin, L::kVolMax, ']');
  return {};
}

}  // namespace

Status validate_market_inputs(Underlying underlying, double s, double k, double t, double r,
                              double sigma) {
  // Valid inputs, the common case, pass with comparisons alone: the ranges
  // below imply finite, positive values, and |r| <= max is false for NaN.
  using L = Limits;
  static_assert(L::kPriceMin > 0.0 && L::kTimeMin > 0.0 && L::kVolMin > 0.0);
  if (s >= L::kPriceMin && s < L::kPriceMax && k >= L::kPriceMin && k < L::kPriceMax &&
      t >= L::kTimeMin && t <= L::kTimeMax && std::fabs(r) <= L::kRateMaxAbs &&
      sigma >= L::kVolMin && sigma <= L::kVolMax)
    return {};
  return report_market_inputs(underlying, s, k, t, r, sigma);
}

Status validate_dividend_yield(double q) {
  // The bounds are fixed text here, unlike the formatted bounds of the rate.
  if (!(std::fabs(q) <= Limits::kDividendMaxAbs))
    return fail("dividend_yield out of range [-1.0, 1.0] (got " + format_number(q) + ")");
  return {};
}

Status validate_market_inputs_with_dividend(double s, double k, double t, double r, double q,
                                            double sigma) {
  if (auto st = validate_market_inputs(Underlying::spot, s, k, t, r, sigma); !st) return st;
  return validate_dividend_yield(q);
}

}  // namespace tessamorin
