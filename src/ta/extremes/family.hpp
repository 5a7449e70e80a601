// The extremes family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Extremes = TypeList<>;

}  // namespace quernel::ta
