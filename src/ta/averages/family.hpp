// The averages family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/averages/dema.hpp"
#include "ta/averages/ema.hpp"
#include "ta/averages/kama.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/averages/sma.hpp"
#include "ta/averages/sum.hpp"
#include "ta/averages/t3.hpp"
#include "ta/averages/tema.hpp"
#include "ta/averages/trima.hpp"
#include "ta/averages/wma.hpp"
#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Averages = TypeList<SMA, EMA, WMA, DEMA, TEMA, TRIMA, KAMA, MA, T3, SUM>;

}  // namespace quernel::ta
