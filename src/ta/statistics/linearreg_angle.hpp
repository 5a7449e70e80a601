// LINEARREG_ANGLE: the angle of the least-squares line through the last `timeperiod` inputs,
// atan(slope) in degrees (ta/statistics/regression.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/regression.hpp"

namespace quernel::ta {

struct LINEARREG_ANGLE : RegressionDescription<LineOutput::angle> {
  static constexpr const char* qualified_name = "quernel.ta.LINEARREG_ANGLE";
  static constexpr const char* summary = "Linear Regression Angle";
  static constexpr unsigned char tag = 176;
};

}  // namespace quernel::ta
