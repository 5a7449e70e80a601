// The volatility family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/volatility/sar.hpp"
#include "ta/volatility/trange.hpp"

namespace quernel::ta {

using Volatility = TypeList<TRANGE, SAR>;

}  // namespace quernel::ta
