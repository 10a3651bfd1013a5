#include "compute/american_batch.hpp"

#include <cmath>
#include <string>

#include "compute/american.hpp"
#include "compute/exercise_boundary.hpp"

namespace tessamorin::american {
namespace {

inline constexpr double kBatchInitialGuess = 0.2;
inline constexpr double kBatchTolerance = 1e-6;
inline constexpr std::uint64_t kBatchMaxIterations = 100;

struct Element {
  double s, k, t, r, q, sigma;
};

Element element(const MarketColumns& in, std::size_t i) {
  return {broadcast_at(in.spots, i),           broadcast_at(in.strikes, i),
          broadcast_at(in.times, i),           broadcast_at(in.rates, i),
          broadcast_at(in.dividend_yields, i), broadcast_at(in.sigmas, i)};
}

}  // namespace

Result<std::size_t> american_broadcast_length(std::span<const std::size_t> lengths) {
  std::size_t n = 0;
  for (std::size_t len : lengths) n = len > n ? len : n;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 1 && lengths[i] != n)
      return fail("Array at index " + std::to_string(i) + " has incompatible length " +
                  std::to_string(lengths[i]) + " for broadcasting (expected 1 or " +
                  std::to_string(n) + ")");
  return n;
}

Result<std::vector<double>> american_price_batch(const MarketColumns& in, std::size_t n,
                                                 bool is_call) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Element e = element(in, i);
    const Result<double> price = american_price(e.s, e.k, e.t, e.r, e.q, e.sigma, is_call);
    if (!price) return std::unexpected(price.error());
    out[i] = *price;
  }
  return out;
}

Result<GreeksColumns> american_greeks_batch(const MarketColumns& in, std::size_t n, bool is_call) {
  GreeksColumns g;
  for (auto* column : {&g.delta, &g.gamma, &g.vega, &g.theta, &g.rho, &g.dividend_rho})
    column->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Element e = element(in, i);
    const Result<Greeks> one = american_greeks(e.s, e.k, e.t, e.r, e.q, e.sigma, is_call);
    if (!one) return std::unexpected(one.error());
    g.delta[i] = one->delta;
    g.gamma[i] = one->gamma;
    g.vega[i] = one->vega;
    g.theta[i] = one->theta;
    g.rho[i] = one->rho;
    g.dividend_rho[i] = one->dividend_rho;
  }
  return g;
}

Result<std::vector<double>> american_implied_volatility_batch(std::span<const double> prices,
                                                              const MarketColumns& in,
                                                              std::size_t n, bool is_call) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Element e = element(in, i);
    const IvOutcome o =
        solve_implied_volatility(broadcast_at(prices, i), e.s, e.k, e.t, e.r, e.q, is_call,
                                 kBatchInitialGuess, kBatchTolerance, kBatchMaxIterations);
    switch (o.status) {
      case IvStatus::converged:
        out[i] = o.sigma;
        break;
      case IvStatus::not_converged:
        out[i] = std::nan("");
        break;
      case IvStatus::invalid_parameters:
        return fail(kInvalidParameters);
    }
  }
  return out;
}

Status check_boundary_batch(const BoundaryColumns& in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (invalid_boundary_parameters(broadcast_at(in.strikes, i), broadcast_at(in.times, i),
                                    broadcast_at(in.sigmas, i)))
      return fail(kInvalidBoundaryParameters);
  return {};
}

void exercise_boundary_range(const BoundaryColumns& in, bool is_call, std::size_t begin,
                             std::size_t end, double* out) {
  for (std::size_t i = begin; i < end; ++i)
    out[i] = exercise_boundary_value(broadcast_at(in.strikes, i), broadcast_at(in.times, i),
                                     broadcast_at(in.rates, i),
                                     broadcast_at(in.dividend_yields, i),
                                     broadcast_at(in.sigmas, i), is_call);
}

}  // namespace tessamorin::american
