// The directional family of the standard catalogue: one line per class, in registration order.
#pragma once

#include "ta/core/catalogued.hpp"

namespace quernel::ta {

using Directional = TypeList<>;

}  // namespace quernel::ta
