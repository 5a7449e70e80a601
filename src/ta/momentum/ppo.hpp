// PPO: the percentage price oscillator, the difference of a fast and a slow average of the
// same `matype` in percent of the slow one, as TA-Lib computes it:
//
//   result = ((fast - slow) / slow) * 100
//
// The averages as APO's (apo.hpp). A zero slow average is divided by as IEEE divides: an
// infinity, or NaN when the fast one is 0 too (TA-Lib gives 0.0 there).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/apo.hpp"

namespace quernel::ta {

struct PPO {
  static constexpr const char* qualified_name = "quernel.ta.PPO";
  static constexpr const char* summary = "Percentage Price Oscillator";
  static constexpr unsigned char tag = 121;
  static constexpr const auto& parameters = kOscillatorParameters;
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  struct Formula {
    static double of(double fast, double slow) noexcept { return ((fast - slow) / slow) * 100.0; }
  };
  using State = OscillatorState<Formula>;
  static State create(int fast, int slow, int matype) {
    return State(static_cast<Word>(fast), static_cast<Word>(slow), matype);
  }
  static std::array<double, 3> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
