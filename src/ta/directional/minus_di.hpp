// MINUS_DI: the minus directional indicator, 100 * -DMn / TRn (0 while TRn is 0). See core.hpp
// for the definition, and docs/ta/MINUS_DI.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

struct MINUS_DI {
  static constexpr const char* qualified_name = "quernel.ta.MINUS_DI";
  static constexpr const char* summary = "Minus Directional Indicator";
  static constexpr unsigned char tag = 153;
  static constexpr std::array parameters{timeperiod(14, 1)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = DirectionalIndicator<Direction::minus>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
