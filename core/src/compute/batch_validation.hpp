// Per-element validation of batch price and Greek inputs.
//
// Looser than the scalar limits: only finiteness and positivity of spot,
// forward, strike, time and volatility, and |rate| <= 1. Each array is
// checked over its own full length, before broadcasting, and the first bad
// element is reported with its index within that array.
#pragma once

#include <cstddef>
#include <expected>

#include "batch_error.hpp"

namespace tessamorin {

using BatchStatus = std::expected<void, BatchError>;

// "{label} must be finite (got {value} at index {i})", then
// "{label} must be positive (got {value} at index {i})" for x <= 0 (-0 too).
BatchStatus validate_positive_elements(const char* label, const double* data, std::size_t n);

// "rate must be finite (got ...)", then
// "rate out of range [-1, 1] (got {value} at index {i})"; +-1 pass.
BatchStatus validate_rate_elements(const double* data, std::size_t n);

}  // namespace tessamorin
