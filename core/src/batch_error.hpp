// The error value of batch computations: a kind and a message.
//
// Batch checks run partly without the GIL, so their failures travel as plain
// values and become Python exceptions only once the GIL is held again. The
// display form is the kind's prefix followed by the message; wrapping an
// error keeps the inner display form, so a wrapped error shows two prefixes.
#pragma once

#include <string>
#include <utility>

namespace tessamorin {

struct BatchError {
  enum class Kind { cast, compute, invalid_argument };

  Kind kind;
  std::string message;

  static BatchError cast(std::string message) { return {Kind::cast, std::move(message)}; }
  static BatchError compute(std::string message) { return {Kind::compute, std::move(message)}; }
  static BatchError invalid_argument(std::string message) {
    return {Kind::invalid_argument, std::move(message)};
  }

  std::string display() const {
    const char* prefix = kind == Kind::cast      ? "Cast error: "
                         : kind == Kind::compute ? "Compute error: "
                                                 : "Invalid argument error: ";
    return prefix + message;
  }

  // A compute error whose message is `context` followed by this error's
  // display form.
  BatchError wrapped(const char* context) const { return compute(context + display()); }
};

}  // namespace tessamorin
