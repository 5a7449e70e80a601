// The momentum family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"
#include "ta/momentum/cmo.hpp"
#include "ta/momentum/rsi.hpp"

namespace quernel::ta {

using Momentum = TypeList<RSI, CMO>;

}  // namespace quernel::ta
