// The averages family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/averages/ema.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/averages/sma.hpp"
#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Averages = TypeList<SMA, EMA, MA>;

}  // namespace quernel::ta
