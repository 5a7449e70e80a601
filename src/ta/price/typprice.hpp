// TYPPRICE: the typical price of a bar, ((high + low) + close) / 3.0, each addition rounded,
// then the division. No state, no lookback.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class TyppriceState {
 public:
  Word lookback() const noexcept { return 0; }
  double update(double high, double low, double close) noexcept {
    return ((high + low) + close) / 3.0;
  }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

struct TYPPRICE {
  static constexpr const char* qualified_name = "quernel.ta.TYPPRICE";
  static constexpr const char* summary = "Typical Price";
  static constexpr unsigned char tag = 102;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = TyppriceState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
