// MIN: the least of the last `timeperiod` inputs (the state is MAX's, see max.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/extremes/max.hpp"

namespace quernel::ta {

struct MIN {
  static constexpr const char* qualified_name = "quernel.ta.MIN";
  static constexpr const char* summary = "Lowest value over a specified period";
  static constexpr unsigned char tag = 81;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = WindowExtremeState<Least>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
