// Per-element validation of batch price and Greek inputs.
//
// Looser than the scalar limits: only finiteness and positivity of spot,
// forward, strike, time and volatility, and |rate| <= 1. Each array is
// checked over its own full length, before broadcasting, and the first bad
// element is reported with its index within that array.
#pragma once

#include <cstddef>
#include <cmath>
#include <expected>
#include <limits>

#include "batch_error.hpp"

namespace tessamorin {

using BatchStatus = std::expected<void, BatchError>;

// The element tests, branch-free so that screening loops vectorise: finite
// and > 0 (NaN fails both comparisons); |x| <= 1 (fails NaN and infinities).
inline bool positive_element_ok(double x) {
  return (x > 0.0) & (x <= std::numeric_limits<double>::max());
}
inline bool rate_element_ok(double x) { return std::fabs(x) <= 1.0; }

// "{label} must be finite (got {value} at index {i})", then
// "{label} must be positive (got {value} at index {i})" for x <= 0 (-0 too).
// Elements before `from` are taken as already checked (a parallel screen
// found none bad); the index printed is always the index within data.
BatchStatus validate_positive_elements(const char* label, const double* data, std::size_t n,
                                       std::size_t from = 0);

// "rate must be finite (got ...)", then
// "rate out of range [-1, 1] (got {value} at index {i})"; +-1 pass.
BatchStatus validate_rate_elements(const double* data, std::size_t n, std::size_t from = 0);

}  // namespace tessamorin
