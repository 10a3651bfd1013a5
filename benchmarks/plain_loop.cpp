// The floor the batch engine is measured against: the Black-Scholes call
// formula in a plain loop over five raw arrays, no conversion, broadcasting
// or threads. Prints the best time per element in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compute/black_scholes.hpp"

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<double> s(n), k(n), t(n), r(n), v(n), out(n);
  for (std::size_t i = 0; i < n; ++i) {  // the same inputs as bs_call_batch.py
    const double x = static_cast<double>(i) / static_cast<double>(n);
    s[i] = 50.0 + 100.0 * x;
    k[i] = 100.0;
    t[i] = 0.1 + 2.0 * x;
    r[i] = 0.05;
    v[i] = 0.1 + 0.5 * x;
  }
  double best = 1e300, checksum = 0.0;
  for (int rep = 0; rep < repeats; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i)
      out[i] = tessamorin::black_scholes::call_price(s[i], k[i], t[i], r[i], v[i]);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(n));
    checksum += out[n / 2];
  }
  std::printf("%.4f %.17g\n", best, checksum);
  return 0;
}
