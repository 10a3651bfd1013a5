#include "format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tessamorin {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Shortest round-trip digits come from the scientific form ("d.ddde+XX");
  // they are then laid out in fixed notation. std::chars_format::fixed alone
  // is not enough: in fixed notation every integer of the same magnitude has
  // the same length, so for |x| >= 2^53 it prints the exact binary value
  // (-51522952474467832) instead of the shortest digits padded with zeros
  // (-51522952474467830), and all 309 digits of the largest double.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  const std::size_t e_pos = sci.find('e');
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string_view mantissa = sci.substr(0, e_pos);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;  // significant digits, no point: value = 0.digits * 10^(exponent + 1)
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int n = static_cast<int>(digits.size());

  if (exponent >= n - 1) {  // an integer: pad with zeros
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {  // point inside the digits
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {  // below 1: leading zeros after the point
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace tessamorin
