#include "compute/batch_validation.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "compute/limits.hpp"
#include "format.hpp"

namespace tessamorin {
namespace {

std::unexpected<BatchError> element_error(const std::string& what, double value, std::size_t i) {
  return std::unexpected(BatchError::compute(what + " (got " + format_number(value) +
                                             " at index " + std::to_string(i) + ")"));
}

// Both validations first ask whether the whole array passes, with no branch
// per element so that the compiler vectorises the scan (on IEEE bit patterns:
// SSE2 has no packed double comparison that GCC will reduce here); only a
// failing array is walked again element by element to name its first bad
// value. Each fast test accepts exactly the values its exact loop accepts.

// The sign bit of `bad` ends up set iff some pattern c = bits - 1 lies
// above `limit` (unsigned): c itself has the sign bit set when c > 2^63 - 1,
// and limit - c wraps to a value with the sign bit set when limit < c <= 2^63 - 1
// (limit < 2^63).
constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

// Finite and > 0: the patterns 1 (smallest subnormal) to 0x7FEFFFFFFFFFFFFF
// (largest finite). Zero, -0, negatives, infinities and NaNs fall outside.
bool all_finite_positive(const double* data, std::size_t n) {
  constexpr std::uint64_t kLimit = 0x7FEFFFFFFFFFFFFEu;  // largest finite - 1
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = std::bit_cast<std::uint64_t>(data[i]) - 1;
    bad |= c | (kLimit - c);
  }
  return (bad & kSign) == 0;
}

// |x| <= bound for a finite bound >= 0: the magnitude pattern at most the
// bound's. NaNs and infinities have larger magnitude patterns.
bool all_within(const double* data, std::size_t n, double bound) {
  const std::uint64_t limit = std::bit_cast<std::uint64_t>(bound);
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < n; ++i)
    bad |= limit - (std::bit_cast<std::uint64_t>(data[i]) & ~kSign);
  return (bad & kSign) == 0;
}

}  // namespace

BatchStatus validate_positive_elements(const char* label, const double* data, std::size_t n) {
  if (all_finite_positive(data, n)) return {};
  for (std::size_t i = 0; i < n; ++i) {
    const double x = data[i];
    if (!std::isfinite(x)) return element_error(std::string(label) + " must be finite", x, i);
    if (x <= 0.0) return element_error(std::string(label) + " must be positive", x, i);
  }
  return {};
}

BatchStatus validate_rate_elements(const double* data, std::size_t n) {
  if (all_within(data, n, Limits::kRateMaxAbs)) return {};
  for (std::size_t i = 0; i < n; ++i) {
    const double x = data[i];
    if (!std::isfinite(x)) return element_error("rate must be finite", x, i);
    if (std::fabs(x) > Limits::kRateMaxAbs)
      return element_error("rate out of range [" + format_number(-Limits::kRateMaxAbs) + ", " +
                               format_number(Limits::kRateMaxAbs) + "]",
                           x, i);
  }
  return {};
}

}  // namespace tessamorin
