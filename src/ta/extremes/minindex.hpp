// MININDEX: the position of the least of the last `timeperiod` inputs (the state is
// MAXINDEX's, see maxindex.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/extremes/maxindex.hpp"

namespace quernel::ta {

struct MININDEX {
  static constexpr const char* qualified_name = "quernel.ta.MININDEX";
  static constexpr const char* summary = "Index of lowest value over a specified period";
  static constexpr unsigned char tag = 83;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"integer"};
  using State = ExtremeIndexState<Least>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
