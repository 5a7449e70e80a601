// PLUS_DM: Wilder's running total of the upward directional movement (+DMn); period 1 gives
// each bar's own +DM1. See core.hpp for the definition, and docs/ta/PLUS_DM.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

struct PLUS_DM {
  static constexpr const char* qualified_name = "quernel.ta.PLUS_DM";
  static constexpr const char* summary = "Plus Directional Movement";
  static constexpr unsigned char tag = 150;
  static constexpr std::array parameters{timeperiod(14, 1)};
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = MovementTotal<Direction::plus>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
