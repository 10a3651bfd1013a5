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

// The lattice runs L nodes of a time step at once, lane by lane, with GCC
// vector extensions: L = 8 in one AVX-512 register, L = 4 in one AVX2
// register, L = 2 in one SSE2 register (the x86-64 baseline; NEON on
// AArch64). Every lane operation is the single IEEE operation of the scalar
// code, so each lane equals the scalar lattice to the bit. Several runs of L
// nodes are computed side by side to hide the latency of the multiplication
// chains of the integer powers, which bounds a node-by-node loop.
//
// The vector helpers are always inlined into the kernels below, which are
// compiled for their instruction set; no vector crosses a call, so the
// warning about the vector calling convention does not apply (it is issued
// at the end of the file, hence not restored).
#pragma GCC diagnostic ignored "-Wpsabi"

#define TM_INLINE [[gnu::always_inline]] inline

constexpr std::uint64_t kOneBits = 0x3FF0000000000000u;  // 1.0
constexpr unsigned kMaxLanes = 8;

// GCC takes vector sizes only from constants, hence one pair per width.
template <unsigned L>
struct VectorTypes;
template <>
struct VectorTypes<2> {
  typedef double Vec __attribute__((vector_size(16)));
  typedef std::uint64_t Bits __attribute__((vector_size(16)));
};
template <>
struct VectorTypes<4> {
  typedef double Vec __attribute__((vector_size(32)));
  typedef std::uint64_t Bits __attribute__((vector_size(32)));
};
template <>
struct VectorTypes<8> {
  typedef double Vec __attribute__((vector_size(64)));
  typedef std::uint64_t Bits __attribute__((vector_size(64)));
};

template <unsigned L>
struct Lanes {
  static constexpr unsigned kLowBits = std::countr_zero(L);
  using Vec = typename VectorTypes<L>::Vec;
  using Bits = typename VectorTypes<L>::Bits;

  // 0, 1, ..., L - 1.
  TM_INLINE static Bits index() {
    Bits lanes{};
    for (unsigned l = 0; l < L; ++l) lanes[l] = l;
    return lanes;
  }

  TM_INLINE static Vec load(const double* p) {
    Vec x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }

  // x > 0 ? x : 0 per lane (0 for NaN and -0), as positive_part.
  TM_INLINE static Vec positive_part(Vec x) {
    return std::bit_cast<Vec>(std::bit_cast<Bits>(x) & std::bit_cast<Bits>(x > Vec{}));
  }

  // a > b ? a : b per lane (b when a is NaN).
  TM_INLINE static Vec select_greater(Vec a, Vec b) {
    const Bits greater = std::bit_cast<Bits>(a > b);
    return std::bit_cast<Vec>((std::bit_cast<Bits>(a) & greater) |
                              (std::bit_cast<Bits>(b) & ~greater));
  }
};

// The squaring chain x, x^2, x^4, ... of integer_power, formed once per tree:
// those squares are the same for every exponent, so a power then costs only
// the multiplications into the result. A clear bit multiplies by 1.0, exact
// for every double, which keeps the loops free of data-dependent branches
// (the exponent bits of neighbouring nodes differ). Factors are multiplied in
// integer_power's order, lowest bit first, so every power equals
// integer_power(x, e) to the bit.
struct PowerLadder {
  // Squares for exponents below 2^bits; at least three bits, for low_powers.
  PowerLadder(double x, std::uint64_t max_exponent)
      : bits(std::bit_width(max_exponent) > 3 ? static_cast<unsigned>(std::bit_width(max_exponent))
                                              : 3u) {
    square_bits[0] = std::bit_cast<std::uint64_t>(x);
    double square = x;
    for (unsigned b = 1; b < bits; ++b) {
      square = square * square;
      square_bits[b] = std::bit_cast<std::uint64_t>(square);
    }
    for (unsigned e = 0; e < kMaxLanes; ++e) {
      for (unsigned low = 1; low <= 3; ++low) low_powers[low][e] = partial_power(e, low);
    }
  }

  // The factor of bit b for exponent e: x^(2^b) or 1.0.
  double factor(std::uint64_t e, unsigned b) const {
    const std::uint64_t take = std::uint64_t{0} - ((e >> b) & 1u);  // all ones or zero
    // Chosen on bit patterns: written as a conditional, the compiler folds
    // x * 1.0 into x and brings the branch back.
    return std::bit_cast<double>((square_bits[b] & take) | (kOneBits & ~take));
  }

  // The product integer_power(x, e) has formed after its bits below `low`.
  double partial_power(std::uint64_t e, unsigned low) const {
    double result = factor(e, 0);
    for (unsigned b = 1; b < low; ++b) result = result * factor(e, b);
    return result;
  }

  // Powers for the exponents base, ..., base + L - 1, base a multiple of L:
  // the lanes share every bit from log2(L) up, so they start from the
  // lane-specific partial products and then take common factors.
  template <unsigned L>
  TM_INLINE typename Lanes<L>::Vec start_aligned() const {
    return Lanes<L>::load(low_powers[Lanes<L>::kLowBits]);
  }
  template <unsigned L>
  TM_INLINE bool aligned_takes(unsigned b) const {
    return b >= Lanes<L>::kLowBits;
  }

  // Powers for L arbitrary exponents, a factor chosen per lane: first_factor
  // gives the start for bit 0, then next_factor multiplies in bit b = 1, 2,
  // ... A lane whose bit is clear keeps its product, which is what
  // multiplying by 1.0 gives; the select lets the compiler use a masked
  // multiplication.
  template <unsigned L>
  TM_INLINE typename Lanes<L>::Vec first_factor(typename Lanes<L>::Bits e) const {
    using Bits = typename Lanes<L>::Bits;
    return std::bit_cast<typename Lanes<L>::Vec>(((e & 1u) != 0) ? Bits{} + square_bits[0]
                                                                 : Bits{} + kOneBits);
  }
  template <unsigned L>
  TM_INLINE typename Lanes<L>::Vec next_factor(typename Lanes<L>::Vec result,
                                               typename Lanes<L>::Bits e, unsigned b) const {
    using Bits = typename Lanes<L>::Bits;
    if constexpr (L == 2) {
      // SSE2 has no 64-bit lane comparison: the factor is built from the
      // bit with shifts and masks, and multiplied in.
      const Bits take = Bits{} - ((e >> b) & 1u);
      return result * std::bit_cast<typename Lanes<L>::Vec>(((Bits{} + square_bits[b]) & take) |
                                                            ((Bits{} + kOneBits) & ~take));
    } else {
      const typename Lanes<L>::Vec product = result * std::bit_cast<double>(square_bits[b]);
      return ((e & (std::uint64_t{1} << b)) != 0) ? product : result;
    }
  }

  unsigned bits;
  std::uint64_t square_bits[64];
  // low_powers[k][e]: partial_power(e, k) for e < 8.
  double low_powers[4][kMaxLanes];
};

struct Lattice {
  std::uint64_t n;
  bool is_call;
  double s, k, p, p_down, disc;
  const PowerLadder* up;
  const PowerLadder* down;
};

// Exercise values of the nodes (j, i), ..., (j, i + R L - 1), i a multiple of
// L, as R runs of L lanes. The runs' power chains are interleaved bit by bit:
// each chain is a sequence of dependent multiplications, and R of them side by
// side keep the multiplier busy. Lanes past the last node of the step compute
// values that are never stored.
template <unsigned L, unsigned R>
TM_INLINE void exercise_runs(const Lattice& lt, std::uint64_t j, std::uint64_t i,
                             typename Lanes<L>::Vec (&out)[R]) {
  using Vec = typename Lanes<L>::Vec;
  using Bits = typename Lanes<L>::Bits;
  const Bits lane = Lanes<L>::index();
  const PowerLadder& up = *lt.up;
  const PowerLadder& down = *lt.down;
  Vec up_power[R], down_power[R];
  Bits down_exponent[R];
  for (unsigned r = 0; r < R; ++r) {
    up_power[r] = up.start_aligned<L>();
    down_exponent[r] = (Bits{} + (j - i - L * r)) - lane;
    down_power[r] = down.first_factor<L>(down_exponent[r]);
  }
  for (unsigned b = 1; b < down.bits; ++b) {
    for (unsigned r = 0; r < R; ++r)
      down_power[r] = down.next_factor<L>(down_power[r], down_exponent[r], b);
    if (up.aligned_takes<L>(b)) {
      for (unsigned r = 0; r < R; ++r) up_power[r] = up_power[r] * up.factor(i + L * r, b);
    }
  }
  for (unsigned r = 0; r < R; ++r) {
    // Node price (u^i S) d^(j - i).
    const Vec node = up_power[r] * lt.s * down_power[r];
    out[r] = Lanes<L>::positive_part(lt.is_call ? node - lt.k : lt.k - node);
  }
}

// One step over the nodes i..i+RL-1 of step j, in place on values = V + i:
// all of V[i..i+RL] (still step j + 1) is read before any of V[i..i+RL-1] is
// written. The exercise value wins ties and a NaN continuation.
template <unsigned L, unsigned R>
TM_INLINE void step_runs(const Lattice& lt, std::uint64_t j, std::uint64_t i, double* values) {
  using Vec = typename Lanes<L>::Vec;
  Vec here[R], above[R], exercise[R];
  for (unsigned r = 0; r < R; ++r) {
    here[r] = Lanes<L>::load(values + L * r);
    above[r] = Lanes<L>::load(values + L * r + 1);
  }
  exercise_runs<L, R>(lt, j, i, exercise);
  for (unsigned r = 0; r < R; ++r) {
    const Vec continuation = (lt.p * above[r] + lt.p_down * here[r]) * lt.disc;
    const Vec result = Lanes<L>::select_greater(continuation, exercise[r]);
    std::memcpy(values + L * r, &result, sizeof result);
  }
}

// Precondition: v holds n + 1 zeros. L lanes, R runs per pass of the main loop.
template <unsigned L, unsigned R>
TM_INLINE double run_lattice(const Lattice& lt, double* v) {
  using Vec = typename Lanes<L>::Vec;
  const std::uint64_t n = lt.n;
  // Terminal step: nodes 0..n in runs of L, the last few through a partial
  // store so that nothing beyond v[n] is touched.
  std::uint64_t i = 0;
  for (; i + L <= n + 1; i += L) {
    Vec values[1];
    exercise_runs<L, 1>(lt, n, i, values);
    std::memcpy(v + i, &values[0], sizeof(Vec));
  }
  if (i <= n) {
    Vec values[1];
    exercise_runs<L, 1>(lt, n, i, values);
    std::memcpy(v + i, &values[0], (n + 1 - i) * sizeof(double));
  }

  // Ascending i keeps the in-place update safe: each pass reads V[i..i+RL]
  // before writing V[i..i+RL-1], and the next starts at V[i+RL].
  for (std::uint64_t j = n; j-- > 0;) {
    i = 0;
    for (; i + R * L <= j + 1; i += R * L) step_runs<L, R>(lt, j, i, v + i);
    for (; i + L <= j + 1; i += L) step_runs<L, 1>(lt, j, i, v + i);
    if (i <= j) {
      // The last 1..L-1 nodes of the step: V[i..j+1] padded with zeros.
      const std::uint64_t count = j + 1 - i;
      double window[L + 1] = {};
      std::memcpy(window, v + i, (count + 1) * sizeof(double));
      step_runs<L, 1>(lt, j, i, window);
      std::memcpy(v + i, window, count * sizeof(double));
    }
  }
  return v[0];
}

// The same kernel compiled for three instruction sets, chosen at run time.
// Only the register width differs: no FMA (contraction is off, and neither
// target enables it), so the results are identical on every path.
[[gnu::target("avx512f")]] double run_lattice_avx512(const Lattice& lt, double* v) {
  return run_lattice<8, 4>(lt, v);
}
[[gnu::target("avx2")]] double run_lattice_avx2(const Lattice& lt, double* v) {
  return run_lattice<4, 4>(lt, v);
}
double run_lattice_baseline(const Lattice& lt, double* v) { return run_lattice<2, 4>(lt, v); }

#undef TM_INLINE

}  // namespace

bool lattice_kernel_supported(LatticeKernel kernel) {
  switch (kernel) {
    case LatticeKernel::baseline:
      return true;
    case LatticeKernel::avx2:
      return __builtin_cpu_supports("avx2");
    case LatticeKernel::avx512:
      return __builtin_cpu_supports("avx512f");
    case LatticeKernel::best:
      return true;
  }
  return false;
}

double binomial_price(std::uint64_t n, bool is_call, double s, double k, double t, double r,
                      double q, double sigma, LatticeKernel kernel) {
  const double dt = t / static_cast<double>(n);
  const double u = std::exp(sigma * std::sqrt(dt));
  const double growth = std::exp((r - q) * dt);
  const double disc = std::exp(-r * dt);
  const double d = 1.0 / u;
  // No check that p lies in [0, 1]: a large drift against sigma sqrt(dt) is
  // priced as written.
  const double p = (growth - d) / (u - d);
  const double p_down = 1.0 - p;

  const PowerLadder up(u, n), down(d, n);
  const Lattice lattice{n, is_call, s, k, p, p_down, disc, &up, &down};
  auto values = zeroed_values(n);

  if (kernel == LatticeKernel::best) {
    kernel = lattice_kernel_supported(LatticeKernel::avx512) ? LatticeKernel::avx512
             : lattice_kernel_supported(LatticeKernel::avx2) ? LatticeKernel::avx2
                                                               : LatticeKernel::baseline;
  }
  switch (kernel) {
    case LatticeKernel::avx512:
      return run_lattice_avx512(lattice, values.get());
    case LatticeKernel::avx2:
      return run_lattice_avx2(lattice, values.get());
    default:
      return run_lattice_baseline(lattice, values.get());
  }
}

Result<double> checked_binomial_price(double s, double k, double t, double r, double q,
                                      double sigma, std::uint64_t n, bool is_call) {
  if (auto st = validate_market_inputs_with_dividend(s, k, t, r, q, sigma); !st)
    return std::unexpected(st.error());
  if (n == 0) return fail("n_steps must be at least 1");
  return binomial_price(n, is_call, s, k, t, r, q, sigma);
}

}  // namespace tessamorin::american
