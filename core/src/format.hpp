#pragma once

#include <string>

namespace tessamorin {

// Shortest decimal text that reads back as the same double, never in
// exponent form and without a trailing ".0": 2147483648, 0.0000001, -0,
// NaN, inf, -inf.
std::string format_number(double x);

}  // namespace tessamorin
