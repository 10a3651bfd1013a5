#include "compute/binomial_tree.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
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

// integer_power over one base with its squaring chain x, x^2, x^4, ...
// formed once: those squares are the same for every exponent, so each power
// then costs only the multiplications into the result. A bit that is clear
// multiplies by 1.0 (exact for every double), which keeps the loop free of
// data-dependent branches: the exponent bits of neighbouring nodes differ, and
// mispredicted branches used to dominate the lattice. Products are formed in
// integer_power's order, so every power equals integer_power(x, e) to the bit.
class PowerLadder {
 public:
  // Powers up to exponent `max_exponent` (>= 1).
  PowerLadder(double x, std::uint64_t max_exponent)
      : bits_(static_cast<unsigned>(std::bit_width(max_exponent))) {
    squares_[0] = x;
    for (unsigned b = 1; b < bits_; ++b) squares_[b] = squares_[b - 1] * squares_[b - 1];
    for (unsigned b = 0; b < bits_; ++b) square_bits_[b] = std::bit_cast<std::uint64_t>(squares_[b]);
  }

  double operator()(std::uint64_t e) const {
    double result = (e & 1u) ? squares_[0] : 1.0;
    // The factor is chosen on bit patterns: written as a conditional, the
    // compiler folds x * 1.0 into x and brings the branch back.
    for (unsigned b = 1; b < bits_; ++b) {
      const std::uint64_t take = std::uint64_t{0} - ((e >> b) & 1u);  // all ones or zero
      const std::uint64_t factor = (square_bits_[b] & take) | (kOneBits & ~take);
      result = result * std::bit_cast<double>(factor);
    }
    return result;
  }

 private:
  static constexpr std::uint64_t kOneBits = 0x3FF0000000000000u;  // 1.0
  unsigned bits_;
  double squares_[64];
  std::uint64_t square_bits_[64];
};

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
  const PowerLadder u_power(u, n), d_power(d, n);
  auto exercise = [&](std::uint64_t j, std::uint64_t i) {
    const double node = u_power(i) * s * d_power(j - i);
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
