// TSF: the least-squares line through the last `timeperiod` inputs, one input beyond the newest
// (ta/statistics/regression.hpp).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/statistics/regression.hpp"

namespace quernel::ta {

struct TSF : RegressionDescription<LineOutput::forecast> {
  static constexpr const char* qualified_name = "quernel.ta.TSF";
  static constexpr const char* summary = "Time Series Forecast";
  static constexpr unsigned char tag = 177;
};

}  // namespace quernel::ta
