#include "compute/batch_validation.hpp"

#include <cmath>
#include <string>

#include "compute/limits.hpp"
#include "format.hpp"

namespace tessamorin {
namespace {

std::unexpected<BatchError> element_error(const std::string& what, double value, std::size_t i) {
  return std::unexpected(BatchError::compute(what + " (got " + format_number(value) +
                                             " at index " + std::to_string(i) + ")"));
}

}  // namespace

BatchStatus validate_positive_elements(const char* label, const double* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = data[i];
    if (!std::isfinite(x)) return element_error(std::string(label) + " must be finite", x, i);
    if (x <= 0.0) return element_error(std::string(label) + " must be positive", x, i);
  }
  return {};
}

BatchStatus validate_rate_elements(const double* data, std::size_t n) {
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
