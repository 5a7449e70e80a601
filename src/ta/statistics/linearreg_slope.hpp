// LINEARREG_SLOPE: the slope of the least-squares line through the last `timeperiod` inputs (per
// input) (ta/statistics/regression.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/regression.hpp"

namespace quernel::ta {

struct LINEARREG_SLOPE : RegressionDescription<LineOutput::slope> {
  static constexpr const char* qualified_name = "quernel.ta.LINEARREG_SLOPE";
  static constexpr const char* summary = "Linear Regression Slope";
  static constexpr unsigned char tag = 174;
};

}  // namespace quernel::ta
