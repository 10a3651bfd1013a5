#include "compute/american.hpp"

#include "compute/limits.hpp"

namespace tessamorin::american {

Result<double> checked_call_price(double s, double k, double t, double r, double q, double sigma) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  return american_call_price(s, k, t, r, q, sigma);
}

Result<double> checked_put_price(double s, double k, double t, double r, double q, double sigma) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  return american_put_price(s, k, t, r, q, sigma);
}

}  // namespace tessamorin::american
