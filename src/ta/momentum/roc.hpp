// ROC: the rate of change in percent,
//
//   result = ((price / earlier) - 1) * 100
//
// with `earlier` the price `timeperiod` prices before (LagState).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/lag.hpp"

namespace quernel::ta {

struct ROC {
  static constexpr const char* qualified_name = "quernel.ta.ROC";
  static constexpr const char* summary = "Rate of change : ((price/prevPrice)-1)*100";
  static constexpr unsigned char tag = 113;
  static constexpr std::array parameters{timeperiod(10, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  struct Formula {
    static double of(double price, double earlier) noexcept {
      return ((price / earlier) - 1.0) * 100.0;
    }
  };
  using State = LagState<Formula>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
