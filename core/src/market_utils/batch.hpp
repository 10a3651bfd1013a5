// Broadcasting of batch inputs.
//
// n is the largest input length; every input must have length 1 (read as a
// constant) or n. All-empty inputs give n = 0 without further checks.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "batch_error.hpp"

namespace tessamorin {

// `lengths` in the order whose index the error message prints.
std::expected<std::size_t, BatchError> broadcast_length(std::span<const std::size_t> lengths);

}  // namespace tessamorin
