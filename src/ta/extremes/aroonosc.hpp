// AROONOSC: aroonup - aroondown over the last `timeperiod + 1` bars (AROON's state, see
// aroon.hpp), computed in one step as (100.0 * (age of the lowest low - age of the highest
// high)) / timeperiod: the difference of the ages is exact, so is its product with 100, and the
// result is the exact quotient rounded once. NaN until timeperiod + 1 bars have been seen and
// while either window holds a NaN.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/extremes/aroon.hpp"

namespace quernel::ta {

class AroonoscState : public AroonState {
 public:
  using AroonState::AroonState;
  double update(double high, double low) noexcept { return oscillator(high, low); }
};

struct AROONOSC {
  static constexpr const char* qualified_name = "quernel.ta.AROONOSC";
  static constexpr const char* summary = "Aroon Oscillator";
  static constexpr unsigned char tag = 88;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AroonoscState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
