#include "compute/black76.hpp"

#include "compute/limits.hpp"

namespace tessamorin::black76 {

Result<double> checked_call_price(double f, double k, double t, double r, double sigma) {
  if (auto st = validate_market_inputs(Underlying::forward, f, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return call_price(f, k, t, r, sigma);
}

Result<double> checked_put_price(double f, double k, double t, double r, double sigma) {
  if (auto st = validate_market_inputs(Underlying::forward, f, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return put_price(f, k, t, r, sigma);
}

Result<Greeks> checked_greeks(double f, double k, double t, double r, double sigma, bool is_call) {
  if (auto st = validate_market_inputs(Underlying::forward, f, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return greeks(f, k, t, r, sigma, is_call);
}

}  // namespace tessamorin::black76
