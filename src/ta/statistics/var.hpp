// VAR: the population variance of the last `timeperiod` inputs (ta/statistics/deviation.hpp).
// `nbdev` is accepted and kept, and, as in TA-Lib, does not enter the result.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/deviation.hpp"

namespace quernel::ta {

struct VAR {
  static constexpr const char* qualified_name = "quernel.ta.VAR";
  static constexpr const char* summary = "Variance";
  static constexpr unsigned char tag = 171;
  static constexpr std::array parameters{timeperiod(5, 1),
                                         real_parameter("nbdev", 1.0, -kMaxReal, kMaxReal)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = DeviationState<false>;
  static State create(int period, double nbdev) { return State(static_cast<Word>(period), nbdev); }
  static std::array<double, 2> arguments(const State& s) {
    return {static_cast<double>(s.period()), s.nbdev()};
  }
};

}  // namespace quernel::ta
