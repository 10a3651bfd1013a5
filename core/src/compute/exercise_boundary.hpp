// Early-exercise boundary: the critical underlying price at or above which a
// call (at or below which a put) is exercised, reported as the trigger price
// of the American approximation. It does not depend on the spot.
#pragma once

#include "compute/american.hpp"
#include "compute/error.hpp"

namespace tessamorin::american {

// After the caller's parameter test. K when T or sigma is (nearly) zero;
// otherwise the trigger: +inf for a call never exercised early, 0 for such a
// put.
inline double exercise_boundary_value(double k, double t, double r, double q, double sigma,
                                      bool is_call) {
  if (t < kTinyTime || sigma < kTinyVol) return k;
  return is_call ? bs2002_call_trigger(k, t, r, q, sigma) : bs2002_put_trigger(k, t, r, q, sigma);
}

// Parameter test of one batch element (K > 0, T >= 0, sigma >= 0); NaN passes.
inline bool invalid_boundary_parameters(double k, double t, double sigma) {
  return k <= 0.0 || t < 0.0 || sigma < 0.0;
}

inline constexpr const char* kInvalidBoundaryParameters =
    "Invalid parameters: k must be positive; t, sigma must be non-negative";

// The scalar function checks only K > 0, T >= 0 and sigma >= 0 (no finiteness
// or range limits, nothing on r or q).
Result<double> checked_exercise_boundary(double k, double t, double r, double q, double sigma,
                                         bool is_call);

}  // namespace tessamorin::american
