#include "compute/american_batch.hpp"

#include <cmath>

#include "compute/american.hpp"

namespace tessamorin::american {
namespace {

struct Element {
  double s, k, t, r, q, sigma;
};

Element element(const MarketColumns& in, std::size_t i) {
  return {broadcast_at(in.spots, i),           broadcast_at(in.strikes, i),
          broadcast_at(in.times, i),           broadcast_at(in.rates, i),
          broadcast_at(in.dividend_yields, i), broadcast_at(in.sigmas, i)};
}

}  // namespace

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

Result<std::vector<double>> american_implied_volatility_batch(const ImpliedVolColumns& in,
                                                              std::size_t n, bool is_call) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const IvOutcome o = solve_implied_volatility(
        broadcast_at(in.prices, i), broadcast_at(in.spots, i), broadcast_at(in.strikes, i),
        broadcast_at(in.times, i), broadcast_at(in.rates, i), broadcast_at(in.dividend_yields, i),
        is_call, kBatchInitialGuess, kBatchTolerance, kBatchMaxIterations);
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

}  // namespace tessamorin::american
