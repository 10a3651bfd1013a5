#include "compute/batch_validation.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "compute/limits.hpp"
#include "format.hpp"

namespace tessamorin {
namespace {

std::unexpected<BatchError> element_error(const std::string& what, double value, std::size_t i) {
  return std::unexpected(BatchError::compute(what + " (got " + format_number(value) +
                                             " at index " + std::to_string(i) + ")"));
}

// Inputs are almost always valid, so each block is first screened with one
// branch-free (vectorisable) test; only a block that holds a bad element is
// scanned element by element for the exact first failure.
constexpr std::size_t kBlock = 256;

template <class Good>
std::size_t first_suspect_block(const double* data, std::size_t n, std::size_t from, Good good) {
  for (std::size_t start = from; start < n; start += kBlock) {
    const std::size_t end = start + kBlock < n ? start + kBlock : n;
    bool bad = false;
    for (std::size_t i = start; i < end; ++i) bad |= !good(data[i]);
    if (bad) return start;
  }
  return n;
}

}  // namespace

BatchStatus validate_positive_elements(const char* label, const double* data, std::size_t n,
                                       std::size_t from) {
  from = first_suspect_block(data, n, from, positive_element_ok);
  for (std::size_t i = from; i < n; ++i) {
    const double x = data[i];
    if (!std::isfinite(x)) return element_error(std::string(label) + " must be finite", x, i);
    if (x <= 0.0) return element_error(std::string(label) + " must be positive", x, i);
  }
  return {};
}

BatchStatus validate_rate_elements(const double* data, std::size_t n, std::size_t from) {
  static_assert(Limits::kRateMaxAbs == 1.0, "rate_element_ok tests |x| <= 1");
  from = first_suspect_block(data, n, from, rate_element_ok);
  for (std::size_t i = from; i < n; ++i) {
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
