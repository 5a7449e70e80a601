// STDDEV: the population standard deviation of the last `timeperiod` inputs, times `nbdev`:
//
//   result = sqrt(variance) * nbdev   (variance as in ta/statistics/deviation.hpp)
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/deviation.hpp"

namespace quernel::ta {

struct STDDEV {
  static constexpr const char* qualified_name = "quernel.ta.STDDEV";
  static constexpr const char* summary = "Standard Deviation";
  static constexpr unsigned char tag = 170;
  static constexpr std::array parameters{timeperiod(5, 2),
                                         real_parameter("nbdev", 1.0, -kMaxReal, kMaxReal)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = DeviationState<true>;
  static State create(int period, double nbdev) { return State(static_cast<Word>(period), nbdev); }
  static std::array<double, 2> arguments(const State& s) {
    return {static_cast<double>(s.period()), s.nbdev()};
  }
};

}  // namespace quernel::ta
