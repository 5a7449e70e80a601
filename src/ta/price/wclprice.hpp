// WCLPRICE: the weighted close price of a bar, ((high + low) + (close * 2.0)) / 4.0: the
// doubling is exact, each addition rounded, then the division. No state, no lookback.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class WclpriceState {
 public:
  Word lookback() const noexcept { return 0; }
  double update(double high, double low, double close) noexcept {
    return ((high + low) + (close * 2.0)) / 4.0;
  }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

struct WCLPRICE {
  static constexpr const char* qualified_name = "quernel.ta.WCLPRICE";
  static constexpr const char* summary = "Weighted Close Price";
  static constexpr unsigned char tag = 103;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = WclpriceState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
