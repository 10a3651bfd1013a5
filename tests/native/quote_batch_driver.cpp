// Line-oriented driver for the quote batch cores, used by
// tests/test_quote_batch_core.py until the batch functions are reachable
// from Python. One command per input line, one answer line per command.
//
//   broadcast L...                      -> "ok n" | "error <message>"
//   <core> CHUNK CFG COLUMNS            -> "ok <bits>..." | "error <message>"
//   metrics CFG COLUMNS                 -> "ok <bits>... ; total nan crossed
//                                           abnormal mean_bits max_bits ; <repr>"
//   pct X                               -> percent_2dp(X)
//
// <core> is mid, weighted, spread or spread_pct. CHUNK 0 runs the range
// sequentially; CHUNK k > 0 hands it out in pieces of k, last piece first,
// as a pool might. CFG is "CEILING ABNORMAL CROSSED" with CEILING "none" for
// no ceiling (omitted for spread and spread_pct). A column is "-" (absent;
// quantities only) or a count followed by that many numbers. Doubles come
// in as shortest decimal text ("nan", "inf" allowed) and go out as the
// 16 hex digits of their bit pattern.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "market_utils/batch/broadcast.hpp"
#include "market_utils/batch/quote_batch.hpp"

namespace mu = tessamorin::market_utils;

namespace {

double parse_double(const std::string& token) {
  double v = 0.0;
  std::from_chars(token.data(), token.data() + token.size(), v);
  return v;
}

std::optional<std::vector<double>> read_column(std::istream& in) {
  std::string token;
  in >> token;
  if (token == "-") return std::nullopt;
  std::vector<double> column(std::stoul(token));
  for (double& v : column) {
    in >> token;
    v = parse_double(token);
  }
  return column;
}

mu::MarketPricingConfig read_config(std::istream& in) {
  std::string ceiling, abnormal, crossed;
  in >> ceiling >> abnormal >> crossed;
  mu::MarketPricingConfig config;
  config.max_spread_pct = ceiling == "none" ? std::nullopt : std::optional(parse_double(ceiling));
  config.abnormal_handling = *mu::parse_abnormal_handling(abnormal);
  config.crossed_handling = *mu::parse_crossed_handling(crossed);
  return config;
}

std::string bits(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buf;
}

std::string values_line(const std::vector<double>& values) {
  std::string out = "ok";
  for (double v : values) out += " " + bits(v);
  return out;
}

tessamorin::RangeRunner chunked(std::size_t chunk) {
  if (chunk == 0) return tessamorin::run_sequential;
  return [chunk](std::size_t n, const tessamorin::RangeBody& body) {
    std::vector<std::size_t> starts;
    for (std::size_t b = 0; b < n; b += chunk) starts.push_back(b);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      body(*it, std::min(n, *it + chunk));
  };
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "broadcast") {
    std::vector<std::size_t> lengths;
    for (std::size_t len; in >> len;) lengths.push_back(len);
    auto n = tessamorin::broadcast_length(lengths);
    return n ? "ok " + std::to_string(*n) : "error " + n.error().message;
  }
  if (command == "pct") {
    std::string token;
    in >> token;
    return mu::percent_2dp(parse_double(token));
  }
  if (command == "metrics") {
    const auto config = read_config(in);
    const auto bids = *read_column(in);
    const auto asks = *read_column(in);
    auto result = mu::mid_price_metrics_core(bids, asks, config);
    if (!result) return "error " + result.error().message;
    const mu::BatchMetrics& m = result->metrics;
    return values_line(result->values) + " ; " + std::to_string(m.total) + " " +
           std::to_string(m.nan) + " " + std::to_string(m.crossed) + " " +
           std::to_string(m.abnormal) + " " + bits(m.mean_spread) + " " + bits(m.max_spread) +
           " ; " + mu::describe(m);
  }
  std::size_t chunk = 0;
  in >> chunk;
  const auto runner = chunked(chunk);
  tessamorin::Result<std::vector<double>> result;
  if (command == "mid" || command == "weighted") {
    const auto config = read_config(in);
    const auto bids = *read_column(in);
    const auto asks = *read_column(in);
    if (command == "mid") {
      result = mu::mid_price_batch_core(bids, asks, config, runner);
    } else {
      const auto bid_qtys = read_column(in);
      const auto ask_qtys = read_column(in);
      std::optional<mu::Column> bq, aq;
      if (bid_qtys) bq = mu::Column(*bid_qtys);
      if (ask_qtys) aq = mu::Column(*ask_qtys);
      result = mu::weighted_mid_price_batch_core(bids, asks, bq, aq, config, runner);
    }
  } else if (command == "spread" || command == "spread_pct") {
    const auto bids = *read_column(in);
    const auto asks = *read_column(in);
    result = command == "spread" ? mu::spread_batch_core(bids, asks, runner)
                                 : mu::spread_pct_batch_core(bids, asks, runner);
  } else {
    return "error unknown command " + command;
  }
  return result ? values_line(*result) : "error " + result.error().message;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) std::cout << run(line) << '\n';
  return 0;
}
