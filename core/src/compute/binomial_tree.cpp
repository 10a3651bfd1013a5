#include "compute/binomial_tree.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Two doubles (or two 64-bit patterns) processed lane by lane: GCC vector
// extensions, SSE2 on x86-64 and NEON on AArch64. Every lane operation is the
// single IEEE operation of the scalar code.
using Pair = double __attribute__((vector_size(16)));
using Lanes = std::uint64_t __attribute__((vector_size(16)));

// x > 0 ? x : 0 per lane (0 for NaN and -0), as positive_part.
inline Pair positive_part(Pair x) {
  return std::bit_cast<Pair>(std::bit_cast<Lanes>(x) & std::bit_cast<Lanes>(x > Pair{}));
}

// a > b ? a : b per lane (b when a is NaN).
inline Pair select_greater(Pair a, Pair b) {
  const Lanes greater = std::bit_cast<Lanes>(a > b);
  return std::bit_cast<Pair>((std::bit_cast<Lanes>(a) & greater) |
                             (std::bit_cast<Lanes>(b) & ~greater));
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

  // Two powers at once, lane by lane: the same IEEE operations in the same
  // order as the scalar form, so each lane equals it to the bit.
  Pair operator()(Lanes e) const {
    Lanes take = Lanes{} - (e & 1u);
    Pair result =
        std::bit_cast<Pair>(((Lanes{} + square_bits_[0]) & take) | ((Lanes{} + kOneBits) & ~take));
    for (unsigned b = 1; b < bits_; ++b) {
      take = Lanes{} - ((e >> b) & 1u);
      result = result * std::bit_cast<Pair>(((Lanes{} + square_bits_[b]) & take) |
                                            ((Lanes{} + kOneBits) & ~take));
    }
    return result;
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
  // Nodes (j, i) and (j, i + 1) together.
  auto exercise_pair = [&](std::uint64_t j, std::uint64_t i) {
    const Pair node = u_power(Lanes{i, i + 1}) * s * d_power(Lanes{j - i, j - i - 1});
    return positive_part(is_call ? node - k : k - node);
  };

  auto values = zeroed_values(n);
  double* v = values.get();
  for (std::uint64_t i = 0; i <= n; ++i) v[i] = exercise(n, i);

  // Ascending i keeps the in-place update safe: v[i + 1] still holds step j + 1.
  // Exercise on ties and when the continuation is NaN. Two nodes per pass:
  // v[i], v[i + 1] and v[i + 2] are all read (still step j + 1) before v[i]
  // and v[i + 1] are written.
  for (std::uint64_t j = n; j-- > 0;) {
    std::uint64_t i = 0;
    for (; i + 1 <= j; i += 2) {
      Pair here, above;
      std::memcpy(&here, v + i, sizeof here);
      std::memcpy(&above, v + i + 1, sizeof above);
      const Pair continuation = (p * above + p_down * here) * disc;
      const Pair values = select_greater(continuation, exercise_pair(j, i));
      std::memcpy(v + i, &values, sizeof values);
    }
    if (i <= j) {
      const double continuation = (p * v[i + 1] + p_down * v[i]) * disc;
      const double now = exercise(j, i);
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
