#include "compute/merton.hpp"

#include "compute/limits.hpp"

namespace tessamorin::merton {

Result<double> checked_call_price(double s, double k, double t, double r, double q, double sigma) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  return call_price(s, k, t, r, q, sigma);
}

Result<double> checked_put_price(double s, double k, double t, double r, double q, double sigma) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  return put_price(s, k, t, r, q, sigma);
}

Result<Greeks> checked_greeks(double s, double k, double t, double r, double q, double sigma,
                              bool is_call) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  return greeks(s, k, t, r, q, sigma, is_call);
}

}  // namespace tessamorin::merton
