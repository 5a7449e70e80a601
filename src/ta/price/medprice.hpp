// MEDPRICE: the median price of a bar, (high + low) / 2. No state, no lookback.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// Holds no state: each result depends only on its own bar, which is why reset and fields do
// nothing.
class MedpriceState {
 public:
  Word lookback() const noexcept { return 0; }
  // The sum is rounded first, then halved; for example, high 10.5 and low 9.5 give 20.0 / 2.0 =
  // 10.0.
  double update(double high, double low) noexcept { return (high + low) / 2.0; }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

struct MEDPRICE {
  static constexpr const char* qualified_name = "quernel.ta.MEDPRICE";
  static constexpr const char* summary = "Median Price";
  static constexpr unsigned char tag = 101;
  // With no parameters, create takes no arguments and arguments returns an empty array.
  static constexpr std::array<Parameter, 0> parameters{};
  // Listed in the same order as update's arguments: high, then low.
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = MedpriceState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
