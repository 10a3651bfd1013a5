// Element loops of the American batches over contiguous double inputs.
//
// Broadcasting: every input has length 1 or N (N the largest length); an
// input of length 1 supplies its only element to every index. Callers check
// the lengths with american_broadcast_length first; the loops take that as a
// precondition. No input limits apply: zeros, negative rates, NaN and
// infinities reach the element functions as they are, and an element that
// fails the element function's parameter test fails the whole batch (no
// partial result).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "compute/american_greeks.hpp"
#include "compute/error.hpp"

namespace tessamorin::american {

// N, the largest of the lengths, once every length is 1 or N, tested in
// argument order; otherwise the failure "Array at index {index} has
// incompatible length {length} for broadcasting (expected 1 or {N})" (the
// caller adds the "Invalid argument error: " prefix). No inputs, or all
// empty, give 0.
Result<std::size_t> american_broadcast_length(std::span<const std::size_t> lengths);

// Element i of a broadcast input.
inline double broadcast_at(std::span<const double> x, std::size_t i) {
  return x.size() == 1 ? x[0] : x[i];
}

// The six market inputs of a price or Greeks batch, in argument order.
struct MarketColumns {
  std::span<const double> spots, strikes, times, rates, dividend_yields, sigmas;
};

struct GreeksColumns {
  std::vector<double> delta, gamma, vega, theta, rho, dividend_rho;
};

// american_call_price / american_put_price at every index, in order.
Result<std::vector<double>> american_price_batch(const MarketColumns& in, std::size_t n,
                                                 bool is_call);

// american_greeks at every index.
Result<GreeksColumns> american_greeks_batch(const MarketColumns& in, std::size_t n, bool is_call);

// The implied volatility of prices[i] from the guess 0.2, tolerance 1e-6 and
// at most 100 iterations; NaN where the iteration does not converge.
// `in.sigmas` is unused.
Result<std::vector<double>> american_implied_volatility_batch(std::span<const double> prices,
                                                              const MarketColumns& in,
                                                              std::size_t n, bool is_call);

// The five inputs of the boundary batch, in argument order.
struct BoundaryColumns {
  std::span<const double> strikes, times, rates, dividend_yields, sigmas;
};

// Fails with "Invalid parameters: k must be positive; t, sigma must be
// non-negative" if any element has K <= 0, T < 0 or sigma < 0. Run it over
// the whole batch before computing, so a bad element anywhere fails the call
// whichever way the work is split.
Status check_boundary_batch(const BoundaryColumns& in, std::size_t n);

// exercise_boundary_value for indices [begin, end) into out[begin, end).
// Pure: disjoint ranges may run on different threads.
void exercise_boundary_range(const BoundaryColumns& in, bool is_call, std::size_t begin,
                             std::size_t end, double* out);

}  // namespace tessamorin::american
