#include "compute/black_scholes.hpp"

#include "compute/limits.hpp"

namespace tessamorin::black_scholes {

Result<double> checked_call_price(double s, double k, double t, double r, double sigma) {
  if (auto st = validate_market_inputs(Underlying::spot, s, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return call_price(s, k, t, r, sigma);
}

Result<double> checked_put_price(double s, double k, double t, double r, double sigma) {
  if (auto st = validate_market_inputs(Underlying::spot, s, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return put_price(s, k, t, r, sigma);
}

Result<Greeks> checked_greeks(double s, double k, double t, double r, double sigma, bool is_call) {
  if (auto st = validate_market_inputs(Underlying::spot, s, k, t, r, sigma); !st)
    return std::unexpected(st.error());
  return greeks(s, k, t, r, sigma, is_call);
}

}  // namespace tessamorin::black_scholes
