// The statistics family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Statistics = TypeList<>;

}  // namespace quernel::ta
