#include "compute/exercise_boundary.hpp"

namespace tessamorin::american {

Result<double> checked_exercise_boundary(double k, double t, double r, double q, double sigma,
                                         bool is_call) {
  if (invalid_boundary_parameters(k, t, sigma))
    return fail("k must be positive; t and sigma must be non-negative");
  return exercise_boundary_value(k, t, r, q, sigma, is_call);
}

}  // namespace tessamorin::american
