// ADXR: the average directional movement index rating, (ADX + the ADX of n - 1 bars before)
// / 2. See core.hpp for the definition, and docs/ta/ADXR.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

struct ADXR {
  static constexpr const char* qualified_name = "quernel.ta.ADXR";
  static constexpr const char* summary = "Average Directional Movement Index Rating";
  static constexpr unsigned char tag = 156;
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AdxRatingState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
