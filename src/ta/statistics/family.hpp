// The statistics family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/statistics/bbands.hpp"
#include "ta/statistics/beta.hpp"
#include "ta/statistics/correl.hpp"
#include "ta/statistics/linearreg.hpp"
#include "ta/statistics/linearreg_angle.hpp"
#include "ta/statistics/linearreg_intercept.hpp"
#include "ta/statistics/linearreg_slope.hpp"
#include "ta/statistics/stddev.hpp"
#include "ta/statistics/tsf.hpp"
#include "ta/statistics/var.hpp"

namespace quernel::ta {

using Statistics = TypeList<STDDEV, VAR, BBANDS, LINEARREG, LINEARREG_SLOPE, LINEARREG_INTERCEPT,
                            LINEARREG_ANGLE, TSF, CORREL, BETA>;

}  // namespace quernel::ta
