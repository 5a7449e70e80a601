// AVGPRICE: the average of a bar's four prices, (((high + low) + close) + open) / 4.0, each
// addition rounded, then the (exact) division. No state, no lookback.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class AvgpriceState {
 public:
  Word lookback() const noexcept { return 0; }
  double update(double open, double high, double low, double close) noexcept {
    return (((high + low) + close) + open) / 4.0;
  }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

struct AVGPRICE {
  static constexpr const char* qualified_name = "quernel.ta.AVGPRICE";
  static constexpr const char* summary = "Average Price";
  static constexpr unsigned char tag = 100;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 4> inputs{"open", "high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AvgpriceState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
