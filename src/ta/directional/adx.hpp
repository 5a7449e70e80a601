// ADX: the average directional movement index, Wilder's average of DX: the mean of the first n
// DX values, then (ADX * (n - 1) + DX) / n. An undefined DX adds nothing to the mean and leaves
// ADX as it is after it. See core.hpp for the definition, and docs/ta/ADX.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

struct ADX {
  static constexpr const char* qualified_name = "quernel.ta.ADX";
  static constexpr const char* summary = "Average Directional Movement Index";
  static constexpr unsigned char tag = 155;
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AverageDirectionalIndex;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
