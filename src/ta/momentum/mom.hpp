// MOM: the momentum, the change of the price over `timeperiod` prices,
//
//   result = price - earlier
//
// with `earlier` the price `timeperiod` prices before (LagState).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/lag.hpp"

namespace quernel::ta {

struct MOM {
  static constexpr const char* qualified_name = "quernel.ta.MOM";
  static constexpr const char* summary = "Momentum";
  static constexpr unsigned char tag = 112;
  static constexpr std::array parameters{timeperiod(10, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  struct Formula {
    static double of(double price, double earlier) noexcept { return price - earlier; }
  };
  using State = LagState<Formula>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
