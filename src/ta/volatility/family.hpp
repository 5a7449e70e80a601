// The volatility family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/volatility/trange.hpp"
#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Volatility = TypeList<TRANGE>;

}  // namespace quernel::ta
