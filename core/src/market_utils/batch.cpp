#include "market_utils/batch.hpp"

#include <algorithm>
#include <string>

namespace tessamorin {

std::expected<std::size_t, BatchError> broadcast_length(std::span<const std::size_t> lengths) {
  std::size_t n = 0;
  for (std::size_t len : lengths) n = std::max(n, len);
  if (n == 0) return 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 1 && lengths[i] != n)
      return std::unexpected(BatchError::invalid_argument(
          "Array at index " + std::to_string(i) + " has incompatible length " +
          std::to_string(lengths[i]) + " for broadcasting (expected 1 or " + std::to_string(n) +
          ")"));
  }
  return n;
}

}  // namespace tessamorin
