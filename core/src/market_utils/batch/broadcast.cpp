#include "market_utils/batch/broadcast.hpp"

#include <algorithm>
#include <string>

namespace tessamorin {

Result<std::size_t> broadcast_length(std::span<const std::size_t> lengths) {
  std::size_t n = 0;
  for (std::size_t len : lengths) n = std::max(n, len);
  if (n == 0) return 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 1 && lengths[i] != n)
      return fail("Array at index " + std::to_string(i) + " has incompatible length " +
                  std::to_string(lengths[i]) + " for broadcasting (expected 1 or " +
                  std::to_string(n) + ")");
  }
  return n;
}

void run_sequential(std::size_t n, const RangeBody& body) {
  if (n > 0) body(0, n);
}

}  // namespace tessamorin
