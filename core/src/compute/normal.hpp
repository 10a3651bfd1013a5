// Standard normal distribution function and density.
//
// Cut-offs make the tails exact: norm_cdf is exactly 1 above 8 and exactly 0
// below -8; norm_pdf is exactly 0 beyond |x| > 10. Exactly +-8 still go
// through erf. NaN passes through both. Formulas that name N(-x) evaluate
// norm_cdf(-x); because erf is odd this equals (erf(x / -sqrt2) + 1) * 0.5
// bit for bit.
#pragma once

#include <cmath>

#include "compute/fp_policy.hpp"

namespace tessamorin {

inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;  // 1/sqrt(2 pi)
inline constexpr double kCdfCutoff = 8.0;
inline constexpr double kPdfCutoff = 10.0;

inline double norm_cdf(double x) {
  if (std::isnan(x)) return x;
  if (x > kCdfCutoff) return 1.0;
  if (x < -kCdfCutoff) return 0.0;
  // Divided by sqrt(2), not multiplied by its reciprocal: the two differ in
  // the last bit for many x.
  return (std::erf(x / kSqrt2) + 1.0) * 0.5;
}

inline double norm_pdf(double x) {
  if (std::isnan(x)) return x;
  if (std::fabs(x) > kPdfCutoff) return 0.0;
  return std::exp(x * (x * -0.5)) * kInvSqrt2Pi;
}

}  // namespace tessamorin
