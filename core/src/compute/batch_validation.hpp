// Per-element validation of batch price and Greek inputs.
//
// Looser than the scalar limits: only finiteness and positivity of spot,
// forward, strike, time and volatility, and |rate| <= 1. Each array is
// checked over its own full length, before broadcasting, and the first bad
// element is reported with its index within that array.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "batch_error.hpp"

namespace tessamorin {

using BatchStatus = std::expected<void, BatchError>;

// Screens of data[begin, end): true when some element fails the test. They
// work on IEEE bit patterns and OR the results together with no branch per
// element, a loop compilers vectorise (a loop of double comparisons reduced
// into a bool stays scalar with SSE2). Each accepts exactly the values the
// exact checks accept.
//
// The sign bit of the accumulator is set iff some unsigned value c exceeds
// `limit` (limit < 2^63): either c itself has the sign bit, or c <= 2^63 - 1
// and limit - c wraps around to a value that has it.
inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Finite and > 0: the bit patterns 1 (smallest subnormal) to
// 0x7FEFFFFFFFFFFFFF (largest finite); c = pattern - 1 is then at most
// 0x7FEFFFFFFFFFFFFE. Zeros (-0 too), negatives, infinities and NaNs fall
// outside.
inline bool any_not_positive(const double* data, std::size_t begin, std::size_t end) {
  constexpr std::uint64_t kLimit = 0x7FEFFFFFFFFFFFFEu;
  std::uint64_t bad = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t c = std::bit_cast<std::uint64_t>(data[i]) - 1;
    bad |= c | (kLimit - c);
  }
  return (bad & kSignBit) != 0;
}

// |x| <= 1: the magnitude pattern at most that of 1.0. NaNs and infinities
// have larger magnitude patterns.
inline bool any_rate_out_of_range(const double* data, std::size_t begin, std::size_t end) {
  constexpr std::uint64_t kLimit = 0x3FF0000000000000u;  // 1.0
  std::uint64_t bad = 0;
  for (std::size_t i = begin; i < end; ++i)
    bad |= kLimit - (std::bit_cast<std::uint64_t>(data[i]) & ~kSignBit);
  return (bad & kSignBit) != 0;
}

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
