// Error values of the numeric library. Functions that can fail return
// Result<T> (a value or an Error carrying the user-facing message) or Status.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tessamorin {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tessamorin
