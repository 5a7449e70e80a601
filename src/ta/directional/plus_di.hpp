// PLUS_DI: the plus directional indicator, 100 * +DMn / TRn (0 while TRn is 0). See core.hpp
// for the definition, and docs/ta/PLUS_DI.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

struct PLUS_DI {
  static constexpr const char* qualified_name = "quernel.ta.PLUS_DI";
  static constexpr const char* summary = "Plus Directional Indicator";
  static constexpr unsigned char tag = 152;
  static constexpr std::array parameters{timeperiod(14, 1)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = DirectionalIndicator<Direction::plus>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
