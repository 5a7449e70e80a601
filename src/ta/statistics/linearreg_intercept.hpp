// LINEARREG_INTERCEPT: the least-squares line through the last `timeperiod` inputs at the oldest
// input (TA-Lib's intercept) (ta/statistics/regression.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/regression.hpp"

namespace quernel::ta {

struct LINEARREG_INTERCEPT : RegressionDescription<LineOutput::intercept> {
  static constexpr const char* qualified_name = "quernel.ta.LINEARREG_INTERCEPT";
  static constexpr const char* summary = "Linear Regression Intercept";
  static constexpr unsigned char tag = 175;
};

}  // namespace quernel::ta
