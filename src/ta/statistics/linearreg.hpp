// LINEARREG: the value of the least-squares line through the last `timeperiod` inputs at the newest
// input (ta/statistics/regression.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/regression.hpp"

namespace quernel::ta {

struct LINEARREG : RegressionDescription<LineOutput::value> {
  static constexpr const char* qualified_name = "quernel.ta.LINEARREG";
  static constexpr const char* summary = "Linear Regression";
  static constexpr unsigned char tag = 173;
};

}  // namespace quernel::ta
