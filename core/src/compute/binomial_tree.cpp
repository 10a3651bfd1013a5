#include "compute/binomial_tree.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "compute/american.hpp"
#include "compute/limits.hpp"

namespace tessamorin::american {
namespace {

struct FreeDeleter {
  void operator()(double* p) const noexcept { std::free(p); }
};

// n + 1 zeroed doubles. calloc checks the size product for overflow and maps
// zero pages lazily, so a count far beyond memory fails here rather than
// while filling the array.
std::unique_ptr<double[], FreeDeleter> zeroed_values(std::uint64_t n) {
  if (n >= SIZE_MAX / sizeof(double)) throw std::bad_alloc();
  auto* p = static_cast<double*>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(double)));
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<double[], FreeDeleter>(p);
}

}  // namespace

double binomial_price(std::uint64_t n, bool is_call, double s, double k, double t, double r,
                      double q, double sigma) {
  const double dt = t / static_cast<double>(n);
  const double u = std::exp(sigma * std::sqrt(dt));
  const double growth = std::exp((r - q) * dt);
  const double disc = std::exp(-r * dt);
  const double d = 1.0 / u;
  // No check that p lies in [0, 1]: a large drift against sigma sqrt(dt) is
  // priced as written.
  const double p = (growth - d) / (u - d);
  const double p_down = 1.0 - p;

  // Node (j, i) has i up-moves out of j steps: price (u^i S) d^(j - i).
  auto exercise = [&](std::uint64_t j, std::uint64_t i) {
    const double node = integer_power(u, i) * s * integer_power(d, j - i);
    return positive_part(is_call ? node - k : k - node);
  };

  auto values = zeroed_values(n);
  double* v = values.get();
  for (std::uint64_t i = 0; i <= n; ++i) v[i] = exercise(n, i);

  // Ascending i keeps the in-place update safe: v[i + 1] still holds step j + 1.
  for (std::uint64_t j = n; j-- > 0;) {
    for (std::uint64_t i = 0; i <= j; ++i) {
      const double continuation = (p * v[i + 1] + p_down * v[i]) * disc;
      const double now = exercise(j, i);
      // Exercise on ties and when the continuation is NaN.
      v[i] = continuation > now ? continuation : now;
    }
  }
  return v[0];
}

Result<double> checked_binomial_price(double s, double k, double t, double r, double q,
                                      double sigma, std::uint64_t n, bool is_call) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  if (n == 0) return fail("n_steps must be at least 1");
  return binomial_price(n, is_call, s, k, t, r, q, sigma);
}

}  // namespace tessamorin::american
