// The length-1 broadcasting rule shared by batch computations.
//
// Inputs are an ordered list of columns; the result has n elements, n being
// the largest length. Every column must have length 1 (read at position 0
// for every index, never expanded) or n. When every column is empty the
// result is empty and no check is made, so an empty column combines only
// with other empty ones.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "compute/error.hpp"

namespace tessamorin {

// n, or the message of an invalid-argument error naming the first column in
// list order whose length is neither 1 nor n:
// "Array at index {index} has incompatible length {length} for broadcasting
// (expected 1 or {n})".
Result<std::size_t> broadcast_length(std::span<const std::size_t> lengths);

// Element i of a broadcast column.
inline double broadcast_at(std::span<const double> column, std::size_t i) {
  return column.size() == 1 ? column[0] : column[i];
}

// How a batch core visits its index range: `body(begin, end)` must be run
// over ranges that together cover [0, n) exactly once. Each index writes its
// own output slot only, so any split, on any threads, gives the same result.
using RangeBody = std::function<void(std::size_t begin, std::size_t end)>;
using RangeRunner = std::function<void(std::size_t n, const RangeBody& body)>;

// The whole range in index order on the calling thread.
void run_sequential(std::size_t n, const RangeBody& body);

}  // namespace tessamorin
