// The extremes family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/extremes/aroon.hpp"
#include "ta/extremes/aroonosc.hpp"
#include "ta/extremes/max.hpp"
#include "ta/extremes/maxindex.hpp"
#include "ta/extremes/midpoint.hpp"
#include "ta/extremes/midprice.hpp"
#include "ta/extremes/min.hpp"
#include "ta/extremes/minindex.hpp"
#include "ta/extremes/minmax.hpp"

namespace quernel::ta {

using Extremes =
    TypeList<MAX, MIN, MAXINDEX, MININDEX, MINMAX, MIDPOINT, MIDPRICE, AROON, AROONOSC>;

}  // namespace quernel::ta
