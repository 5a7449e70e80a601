// The statistics family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/statistics/bbands.hpp"
#include "ta/statistics/stddev.hpp"
#include "ta/statistics/var.hpp"

namespace quernel::ta {

using Statistics = TypeList<STDDEV, VAR, BBANDS>;

}  // namespace quernel::ta
