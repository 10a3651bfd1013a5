#include "format.hpp"

#include <charconv>
#include <cmath>

namespace tessamorin {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation with no precision asks for the shortest digits that
  // round-trip. The largest finite double needs 309 integer digits and the
  // smallest subnormal 1074 fraction digits, plus sign and point.
  char buf[1100];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace tessamorin
