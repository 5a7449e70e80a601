// BOP: the balance of power of a bar, as TA-Lib computes it:
//
//   range  = high - low
//   result = (close - open) / range, and 0.0 when range <= 0 (TA-Lib's rule for a bar
//            without a range, or with high below low)
//
// No state, no lookback. A NaN range is not <= 0: it gives NaN.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class BopState {
 public:
  Word lookback() const noexcept { return 0; }
  double update(double open, double high, double low, double close) noexcept {
    const double range = high - low;
    const double balance = (close - open) / range;
    return range <= 0.0 ? 0.0 : balance;
  }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

struct BOP {
  static constexpr const char* qualified_name = "quernel.ta.BOP";
  static constexpr const char* summary = "Balance Of Power";
  static constexpr unsigned char tag = 123;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 4> inputs{"open", "high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = BopState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
